// Accessor values of a checked glTF document, read and written element by element.
#pragma once

#include <tiny_gltf.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "attributes.h"
#include "formats_internal.h"

namespace trivane::formats {

inline int component_size(int type) {
    switch (type) {
        case TINYGLTF_COMPONENT_TYPE_BYTE:
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
            return 1;
        case TINYGLTF_COMPONENT_TYPE_SHORT:
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
            return 2;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
        case TINYGLTF_COMPONENT_TYPE_FLOAT:
            return 4;
        default:
            return 0;
    }
}

// The distance between elements in a buffer view (the view's stride, or packed).
inline size_t element_stride(const tinygltf::Model& m, int view, size_t element) {
    if (view < 0 || static_cast<size_t>(view) >= m.bufferViews.size()) return element;
    const size_t stride = m.bufferViews[static_cast<size_t>(view)].byteStride;
    return stride != 0 ? stride : element;
}

// One component as stored, widened; normalised integers are mapped as glTF defines.
inline double decode_component(const uint8_t* p, int type, bool normalized) {
    switch (type) {
        case TINYGLTF_COMPONENT_TYPE_BYTE: {
            const auto v = static_cast<int8_t>(p[0]);
            return normalized ? std::fmax(v / 127.0, -1.0) : v;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
            return normalized ? p[0] / 255.0 : p[0];
        case TINYGLTF_COMPONENT_TYPE_SHORT: {
            int16_t v;
            std::memcpy(&v, p, 2);
            return normalized ? std::fmax(v / 32767.0, -1.0) : v;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return normalized ? v / 65535.0 : v;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return normalized ? v / 4294967295.0 : v;
        }
        case TINYGLTF_COMPONENT_TYPE_FLOAT: {
            float v;
            std::memcpy(&v, p, 4);
            return v;
        }
        default:
            return 0.0;
    }
}

struct AccessorValues {
    size_t count = 0;
    int components = 0;
    StoredForm stored;
    std::vector<double> values;  // components per element
};

// The elements of accessor `index` (zeros without a buffer view, then the sparse values), of a
// document whose views and accessors have been checked. False for a bad index or type.
inline bool read_accessor(const tinygltf::Model& m, int index, AccessorValues& out,
                          const std::string& what, std::string* error) {
    if (index < 0 || static_cast<size_t>(index) >= m.accessors.size())
        return fail(error, what + " refers to accessor " + std::to_string(index) +
                               ", but there are " + std::to_string(m.accessors.size()));
    const tinygltf::Accessor& a = m.accessors[static_cast<size_t>(index)];
    const int components = tinygltf::GetNumComponentsInType(static_cast<uint32_t>(a.type));
    if (components < 1 || components > 4)
        return fail(error, what + " is not a scalar or vector accessor");
    const int csize = component_size(a.componentType);
    out.count = a.count;
    out.components = components;
    out.stored = {static_cast<StoredType>(a.componentType), a.normalized};
    out.values.assign(a.count * static_cast<size_t>(components), 0.0);
    const size_t element = static_cast<size_t>(csize) * components;
    auto decode = [&](const uint8_t* p, double* to) {
        for (int c = 0; c < components; ++c)
            to[c] =
                decode_component(p + static_cast<size_t>(c) * csize, a.componentType, a.normalized);
    };
    if (a.bufferView >= 0) {
        const tinygltf::BufferView& view = m.bufferViews[static_cast<size_t>(a.bufferView)];
        const uint8_t* base = m.buffers[static_cast<size_t>(view.buffer)].data.data() +
                              view.byteOffset + a.byteOffset;
        const size_t stride = element_stride(m, a.bufferView, element);
        for (size_t i = 0; i < a.count; ++i) decode(base + i * stride, &out.values[i * components]);
    }
    if (a.sparse.isSparse) {
        const auto view_bytes = [&](int view, int offset) {
            const tinygltf::BufferView& v = m.bufferViews[static_cast<size_t>(view)];
            return m.buffers[static_cast<size_t>(v.buffer)].data.data() + v.byteOffset + offset;
        };
        const uint8_t* indices =
            view_bytes(a.sparse.indices.bufferView, a.sparse.indices.byteOffset);
        const uint8_t* values = view_bytes(a.sparse.values.bufferView, a.sparse.values.byteOffset);
        const int isize = component_size(a.sparse.indices.componentType);
        for (int i = 0; i < a.sparse.count; ++i) {
            const auto at = static_cast<size_t>(decode_component(
                indices + static_cast<size_t>(i) * isize, a.sparse.indices.componentType, false));
            if (at >= a.count)
                return fail(error, what + ": sparse index " + std::to_string(at) + " is past its " +
                                       std::to_string(a.count) + " elements");
            decode(values + static_cast<size_t>(i) * element, &out.values[at * components]);
        }
    }
    return true;
}

// A scalar accessor of unsigned integers (indices), exactly.
inline bool read_indices(const tinygltf::Model& m, int index, std::vector<uint32_t>& out,
                         const std::string& what, std::string* error) {
    AccessorValues values;
    if (!read_accessor(m, index, values, what, error)) return false;
    const int type = static_cast<int>(values.stored.type);
    if (values.components != 1 || values.stored.normalized ||
        (type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
         type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
         type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT))
        return fail(error, what + " are not unsigned integer scalars");
    out.resize(values.values.size());
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint32_t>(values.values[i]);
    return true;
}

}  // namespace trivane::formats
