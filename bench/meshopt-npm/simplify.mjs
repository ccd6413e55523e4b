// The quality benchmark's runner for meshoptimizer's newest simplifier (the npm package pinned
// in package.json): `node simplify.mjs INPUT OUTPUT` simplifies every mesh of INPUT to its
// target with simplifyWithUpdate, which moves the vertices it keeps, and writes the results to
// OUTPUT. Both files are the benchmark's mesh files (see quality_bench.cpp), little-endian:
//
//   "TQM1", u32 meshes, f64 seconds (of the simplifier's calls; 0 in an input),
//   f64 peak resident bytes of the process that wrote it (0 in an input),
//   per mesh: u32 vertices, u32 triangles, u32 target triangles,
//             f32 x y z per vertex, u32 three corners per triangle.
import { readFileSync, writeFileSync } from 'node:fs';
import { MeshoptSimplifier } from 'meshoptimizer';

const MAGIC = 0x314d5154; // "TQM1"

function readMeshes(path) {
    const file = readFileSync(path);
    const bytes = new Uint8Array(file.buffer, file.byteOffset, file.byteLength);
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    if (view.getUint32(0, true) !== MAGIC) throw new Error(`${path}: not a mesh file`);
    const meshes = [];
    let at = 24;
    for (let n = view.getUint32(4, true); n > 0; --n) {
        const vertices = view.getUint32(at, true);
        const triangles = view.getUint32(at + 4, true);
        const target = view.getUint32(at + 8, true);
        at += 12;
        // Copies, aligned and owned, since the simplifier changes both in place.
        const positions = new Float32Array(bytes.slice(at, at + 12 * vertices).buffer);
        at += 12 * vertices;
        const indices = new Uint32Array(bytes.slice(at, at + 12 * triangles).buffer);
        at += 12 * triangles;
        meshes.push({ positions, indices, target });
    }
    return meshes;
}

function writeMeshes(path, meshes, seconds, peak) {
    let size = 24;
    for (const m of meshes) size += 12 + 4 * m.positions.length + 4 * m.indices.length;
    const bytes = new Uint8Array(size);
    const view = new DataView(bytes.buffer);
    view.setUint32(0, MAGIC, true);
    view.setUint32(4, meshes.length, true);
    view.setFloat64(8, seconds, true);
    view.setFloat64(16, peak, true);
    let at = 24;
    for (const m of meshes) {
        view.setUint32(at, m.positions.length / 3, true);
        view.setUint32(at + 4, m.indices.length / 3, true);
        view.setUint32(at + 8, 0, true);
        at += 12;
        bytes.set(new Uint8Array(m.positions.buffer, m.positions.byteOffset, 4 * m.positions.length), at);
        at += 4 * m.positions.length;
        bytes.set(new Uint8Array(m.indices.buffer, m.indices.byteOffset, 4 * m.indices.length), at);
        at += 4 * m.indices.length;
    }
    writeFileSync(path, bytes);
}

const [input, output] = process.argv.slice(2);
if (!input || !output) {
    console.error('usage: node simplify.mjs INPUT OUTPUT');
    process.exit(2);
}
await MeshoptSimplifier.ready;
const meshes = readMeshes(input);
let seconds = 0;
for (const m of meshes) {
    if (m.indices.length === 0) continue;
    const start = process.hrtime.bigint();
    // No attributes, no locked vertices, no flags; the error limit (relative to the mesh's
    // extent) out of the way, so that the count binds.
    const [count] = MeshoptSimplifier.simplifyWithUpdate(
        m.indices, m.positions, 3, new Float32Array(0), 0, [], null, 3 * m.target, 1e9);
    seconds += Number(process.hrtime.bigint() - start) / 1e9;
    m.indices = m.indices.subarray(0, count);
}
// The high-water mark of this process's memory since it started (the kernel's VmHWM: unlike
// the rusage figure it does not carry over what the parent held before the exec).
const hwm = /VmHWM:\s+(\d+) kB/.exec(readFileSync('/proc/self/status', 'utf8'));
writeMeshes(output, meshes, seconds, hwm ? 1024 * Number(hwm[1]) : 0);
