// Fuzz target: the readers of hloc's HDF5 files. An input that starts with HDF5's signature
// is a file itself (the fixtures of tests/data/hloc seed it): damaged files, read with each
// read in its child process as the readers do by default, so that the library's own faults
// end only the child; the readers must come back with a line. (A child the sanitizers end
// leaves a crash-* file, written by the fuzzer's handlers inside the child; the run goes on,
// and only the target's own failure counts.) Any other input is a count and
// that many objects, written through the HDF5 library into a scratch file (datasets of
// fuzzer-chosen type, shape, chunking and bytes, groups, soft and external links, at the
// paths the readers look at and beside them), which is then read in this process (so that
// the fuzzer sees the readers' coverage) as both the features and the matches file: the
// keypoints of a.jpg and b.jpg, the pair's matches in either order with and without a least
// score, and the whole pair, each checked against its bounds.
#include <hdf5.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "io/hloc_features.h"

namespace {

using zembrok_fuzz::ByteReader;
using zembrok_fuzz::check;

const char* const PATHS[] = {"/a.jpg/keypoints",
                             "/b.jpg/keypoints",
                             "/a.jpg/b.jpg/matches0",
                             "/a.jpg/b.jpg/matching_scores0",
                             "/b.jpg/a.jpg/matches0",
                             "/b.jpg/a.jpg/matching_scores0",
                             "/a.jpg_b.jpg/matches0",
                             "/b.jpg_a.jpg/matching_scores0",
                             "/a.jpg",
                             "/b.jpg",
                             "/a.jpg/b.jpg",
                             "/elsewhere/keypoints"};

hid_t type_of(uint8_t k) {
    static hid_t half = [] {
        const hid_t t = H5Tcopy(H5T_IEEE_F32LE);
        H5Tset_fields(t, 15, 10, 5, 0, 10);
        H5Tset_size(t, 2);
        H5Tset_ebias(t, 15);
        return t;
    }();
    const hid_t types[] = {H5T_STD_I8LE, H5T_STD_I16LE,  H5T_STD_I32LE,  H5T_STD_I64BE,
                           H5T_STD_U8LE, H5T_STD_U16BE,  H5T_STD_U32LE,  H5T_STD_U64LE,
                           half,         H5T_IEEE_F32LE, H5T_IEEE_F64BE, H5T_IEEE_F32BE,
                           H5T_C_S1};
    return types[k % (sizeof types / sizeof types[0])];
}

void add_object(ByteReader& in, hid_t file) {
    const std::string path = PATHS[in.u8() % (sizeof PATHS / sizeof PATHS[0])];
    const hid_t links = H5Pcreate(H5P_LINK_CREATE);
    H5Pset_create_intermediate_group(links, 1);
    switch (in.u8() % 8) {
        case 0:
            H5Gclose(H5Gcreate2(file, path.c_str(), links, H5P_DEFAULT, H5P_DEFAULT));
            break;
        case 1:
            H5Lcreate_soft(PATHS[in.u8() % 12], file, path.c_str(), links, H5P_DEFAULT);
            break;
        case 2:
            H5Lcreate_external("other.h5", "/x", file, path.c_str(), links, H5P_DEFAULT);
            break;
        default: {
            const hid_t type = type_of(in.u8());
            const int rank = static_cast<int>(in.u8() % 4);
            hsize_t dims[3] = {0, 0, 0};
            hsize_t count = 1;
            for (int d = 0; d < rank; ++d) {
                dims[d] = static_cast<hsize_t>(in.u8() % (d == 0 ? 12 : 4));
                count *= dims[d];
            }
            const hid_t space =
                rank == 0 ? H5Screate(H5S_SCALAR) : H5Screate_simple(rank, dims, nullptr);
            const hid_t create = H5Pcreate(H5P_DATASET_CREATE);
            if (rank > 0 && (in.u8() & 1)) {
                hsize_t chunk[3];
                for (int d = 0; d < rank; ++d) chunk[d] = dims[d] == 0 ? 1 : dims[d];
                H5Pset_chunk(create, rank, chunk);
            }
            const hid_t set =
                H5Dcreate2(file, path.c_str(), type, space, links, create, H5P_DEFAULT);
            if (set >= 0) {
                const size_t bytes = static_cast<size_t>(count) * H5Tget_size(type);
                std::vector<uint8_t> values(bytes, 0);
                for (uint8_t& v : values) v = in.u8();
                if (bytes > 0) H5Dwrite(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
                H5Dclose(set);
            }
            H5Pclose(create);
            H5Sclose(space);
        }
    }
    H5Pclose(links);
}

void check_pair(const zembrok::KeypointMatches& m, const std::vector<double>& a,
                const std::vector<double>& b) {
    check(m.indices.size() == m.matches.size(), "indices and matches disagree");
    check(m.scores.empty() || m.scores.size() == m.indices.size(), "scores and matches disagree");
    for (const zembrok::KeypointMatch& k : m.indices)
        check(2 * size_t{k.index1} < a.size() && 2 * size_t{k.index2} < b.size(),
              "match past its keypoints");
}

void read_damaged(const std::string& path) {
    using namespace zembrok;
    set_hdf5_reads_isolated(true, 5);  // within the fuzzer's 10 s a unit
    const char* a = "leuven/leuvenA.jpg";
    const char* b = "leuven/leuvenB.jpg";
    std::vector<double> xy;
    std::string error;
    if (!read_hloc_keypoints(path, a, xy, error)) check(!error.empty(), "refused without a reason");
    check(xy.size() % 2 == 0, "keypoints not in x, y pairs");
    HlocMatches m;
    if (!read_hloc_matches(path, a, b, 0.5, m, error))
        check(!error.empty() && m.indices.empty(), "refused without a reason");
    KeypointMatches pair;
    if (read_hloc_pair(path, path, a, b, NO_MIN_SCORE, pair, error))
        check(pair.indices.size() == pair.matches.size(), "indices and matches disagree");
    else
        check(!error.empty() && pair.matches.empty(), "refused without a reason");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zembrok;
    const std::string& path = zembrok_fuzz::scratch_path("pairs.h5");
    static const char SIGNATURE[] = "\x89HDF\r\n\x1a\n";
    if (size >= 8 && std::memcmp(data, SIGNATURE, 8) == 0) {
        zembrok_fuzz::write_file(path, data, size);
        read_damaged(path);
        std::remove(path.c_str());
        return 0;
    }
    set_hdf5_reads_isolated(false);
    ByteReader in{data, size};
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    if (file < 0) zembrok_fuzz::fail("cannot create the scratch file");
    for (int n = in.u8() % 10; n > 0; --n) add_object(in, file);
    H5Fclose(file);

    std::vector<double> a, b;
    std::string error;
    const bool has_a = read_hloc_keypoints(path, "a.jpg", a, error);
    const bool has_b = read_hloc_keypoints(path, "b.jpg", b, error);
    check(a.size() % 2 == 0 && b.size() % 2 == 0, "keypoints not in x, y pairs");
    const double least = (in.u8() & 1) ? NO_MIN_SCORE : in.real(2);
    for (const bool turned : {false, true}) {
        HlocMatches m;
        if (read_hloc_matches(path, turned ? "b.jpg" : "a.jpg", turned ? "a.jpg" : "b.jpg", least,
                              m, error)) {
            check(m.scores.empty() || m.scores.size() == m.indices.size(),
                  "scores and matches disagree");
            check(m.indices.size() + m.below_min_score <= m.entries, "more matches than entries");
        } else {
            check(!error.empty() && m.indices.empty(), "matches refused without a reason");
        }
    }
    KeypointMatches pair;
    if (read_hloc_pair(path, path, "a.jpg", "b.jpg", least, pair, error)) {
        check(has_a && has_b, "a pair without keypoints");
        check_pair(pair, a, b);
    } else {
        check(!error.empty() && pair.matches.empty(), "pair refused without a reason");
    }
    std::remove(path.c_str());
    return 0;
}
