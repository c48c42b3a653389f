// Writes HDF5 files for the tests and the fuzz target through the HDF5 C API: datasets of any
// type, shape and chunking at any path (the groups above made on the way), groups, and links
// (soft, and external to another file). float16 is made as h5py makes it. Failures abort:
// these are tools, not readers.
#pragma once

#include <hdf5.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace zembrok::hdf5_writer {

[[noreturn]] inline void fail(const std::string& what) {
    std::fprintf(stderr, "hdf5_writer: %s failed\n", what.c_str());
    std::abort();
}

// IEEE half precision, as h5py stores numpy's float16.
inline hid_t float16() {
    static hid_t type = [] {
        const hid_t t = H5Tcopy(H5T_IEEE_F32LE);
        if (t < 0 || H5Tset_fields(t, 15, 10, 5, 0, 10) < 0 || H5Tset_size(t, 2) < 0 ||
            H5Tset_ebias(t, 15) < 0)
            fail("float16");
        return t;
    }();
    return type;
}

class File {
  public:
    explicit File(const std::string& path) {
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
        id_ = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        if (id_ < 0) fail("create " + path);
    }
    ~File() { H5Fclose(id_); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    hid_t id() const { return id_; }

    // values in memory_type, stored as file_type; rank 0 for a scalar; chunk (when not empty)
    // the chunk shape.
    void dataset(const std::string& path, hid_t file_type, const std::vector<hsize_t>& dims,
                 hid_t memory_type, const void* values, const std::vector<hsize_t>& chunk = {}) {
        const hid_t space =
            dims.empty() ? H5Screate(H5S_SCALAR)
                         : H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
        const hid_t links = H5Pcreate(H5P_LINK_CREATE);
        H5Pset_create_intermediate_group(links, 1);
        const hid_t create = H5Pcreate(H5P_DATASET_CREATE);
        if (!chunk.empty()) H5Pset_chunk(create, static_cast<int>(chunk.size()), chunk.data());
        const hid_t set =
            H5Dcreate2(id_, path.c_str(), file_type, space, links, create, H5P_DEFAULT);
        if (set < 0) fail("dataset " + path);
        if (values && H5Dwrite(set, memory_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values) < 0)
            fail("write " + path);
        H5Dclose(set);
        H5Pclose(create);
        H5Pclose(links);
        H5Sclose(space);
    }
    template <class T>
    void dataset(const std::string& path, hid_t file_type, const std::vector<hsize_t>& dims,
                 hid_t memory_type, const std::vector<T>& values) {
        dataset(path, file_type, dims, memory_type, values.data());
    }

    void group(const std::string& path) {
        const hid_t links = H5Pcreate(H5P_LINK_CREATE);
        H5Pset_create_intermediate_group(links, 1);
        const hid_t g = H5Gcreate2(id_, path.c_str(), links, H5P_DEFAULT, H5P_DEFAULT);
        if (g < 0) fail("group " + path);
        H5Gclose(g);
        H5Pclose(links);
    }
    void soft_link(const std::string& target, const std::string& path) {
        if (H5Lcreate_soft(target.c_str(), id_, path.c_str(), H5P_DEFAULT, H5P_DEFAULT) < 0)
            fail("soft link " + path);
    }
    void external_link(const std::string& file, const std::string& target,
                       const std::string& path) {
        if (H5Lcreate_external(file.c_str(), target.c_str(), id_, path.c_str(), H5P_DEFAULT,
                               H5P_DEFAULT) < 0)
            fail("external link " + path);
    }

  private:
    hid_t id_ = -1;
};

}  // namespace zembrok::hdf5_writer
