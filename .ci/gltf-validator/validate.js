// Validates every .gltf and .glb file under the folders named on the command line with the
// Khronos glTF validator, loading the external buffers and images they refer to. Prints each
// file's errors and warnings; exits 1 when any file has an error or none was found.
'use strict';
const fs = require('fs');
const path = require('path');
const validator = require('gltf-validator');

function files(dir) {
  const found = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) found.push(...files(full));
    else if (/\.(gltf|glb)$/i.test(entry.name)) found.push(full);
  }
  return found;
}

async function validate(file) {
  const bytes = new Uint8Array(fs.readFileSync(file));
  const report = await validator.validateBytes(bytes, {
    uri: file,
    maxIssues: 100,
    externalResourceFunction: (uri) =>
      new Promise((resolve, reject) => {
        fs.readFile(path.resolve(path.dirname(file), decodeURIComponent(uri)), (err, data) => {
          if (err) reject(err.toString());
          else resolve(new Uint8Array(data));
        });
      }),
  });
  return report;
}

(async () => {
  const all = process.argv.slice(2).flatMap((d) => (fs.existsSync(d) ? files(d) : []));
  if (all.length === 0) {
    console.error('no glTF files found in ' + process.argv.slice(2).join(', '));
    process.exit(1);
  }
  let failed = 0;
  for (const file of all) {
    const report = await validate(file);
    const { numErrors, numWarnings } = report.issues;
    if (numErrors > 0) failed++;
    console.log(`${file}: ${numErrors} errors, ${numWarnings} warnings`);
    for (const m of report.issues.messages)
      if (m.severity <= 1) console.log(`  ${m.severity === 0 ? 'error' : 'warning'} ${m.code} ${m.pointer || ''}: ${m.message}`);
  }
  console.log(`${all.length - failed} passed, ${failed} failed`);
  process.exit(failed > 0 ? 1 : 0);
})();
