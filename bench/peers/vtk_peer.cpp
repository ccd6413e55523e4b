// VTK's quadric decimation filter.
#include <vtkCellArray.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkQuadricDecimation.h>
#include <vtkSmartPointer.h>

#include <chrono>

#include "peers.h"

namespace trivane::bench {

PeerResult vtk_quadric_decimation(const SurfaceMesh& input, int64_t target) {
    PeerResult r;
    auto points = vtkSmartPointer<vtkPoints>::New();
    points->SetDataTypeToFloat();
    points->SetNumberOfPoints(static_cast<vtkIdType>(input.vertex_count()));
    for (size_t v = 0; v < input.vertex_count(); ++v)
        points->SetPoint(static_cast<vtkIdType>(v), &input.positions[3 * v]);
    auto triangles = vtkSmartPointer<vtkCellArray>::New();
    triangles->AllocateExact(static_cast<vtkIdType>(input.triangle_count()),
                             static_cast<vtkIdType>(input.triangles.size()));
    for (size_t t = 0; t < input.triangle_count(); ++t) {
        const vtkIdType corners[3] = {input.triangles[3 * t], input.triangles[3 * t + 1],
                                      input.triangles[3 * t + 2]};
        triangles->InsertNextCell(3, corners);
    }
    auto poly = vtkSmartPointer<vtkPolyData>::New();
    poly->SetPoints(points);
    poly->SetPolys(triangles);

    auto decimate = vtkSmartPointer<vtkQuadricDecimation>::New();
    decimate->SetInputData(poly);
    const double faces = static_cast<double>(input.triangle_count());
    decimate->SetTargetReduction(faces > 0 ? 1.0 - static_cast<double>(target) / faces : 0.0);
    const auto start = std::chrono::steady_clock::now();
    decimate->Update();
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    vtkPolyData* out = decimate->GetOutput();
    vtkPoints* out_points = out->GetPoints();
    const vtkIdType n = out_points != nullptr ? out_points->GetNumberOfPoints() : 0;
    r.mesh.positions.reserve(3 * static_cast<size_t>(n));
    for (vtkIdType v = 0; v < n; ++v) {
        double p[3];
        out_points->GetPoint(v, p);
        for (double x : p) r.mesh.positions.push_back(static_cast<float>(x));
    }
    vtkCellArray* polys = out->GetPolys();
    const vtkIdType* cell = nullptr;
    vtkIdType size = 0;
    polys->InitTraversal();
    while (polys->GetNextCell(size, cell)) {
        if (size != 3) {
            r.error = "vtkQuadricDecimation gave a polygon of " + std::to_string(size) + " corners";
            return r;
        }
        for (int i = 0; i < 3; ++i) r.mesh.triangles.push_back(static_cast<uint32_t>(cell[i]));
    }
    return r;
}

}  // namespace trivane::bench
