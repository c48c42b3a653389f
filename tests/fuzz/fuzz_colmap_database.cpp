// Fuzz target: COLMAP's database reader and its blob decoders. An input that starts with
// SQLite's signature is the database file itself (damaged SQLite files); any other describes
// rows (cameras, images, keypoints, matches, verified geometries with fuzzer-chosen
// ids, counts, columns and blob bytes) that are written through SQLite into a scratch
// database. Either way the database is opened and every image's keypoints and every pair's
// matches and geometry are read, and what is accepted is checked against its bounds; then
// the decoders run on the fuzzer's bytes directly.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../colmap_database_writer.h"
#include "fuzz_input.h"
#include "io/colmap_database.h"

namespace {

using zembrok_fuzz::ByteReader;
using zembrok_fuzz::check;

// Turns one input into a database file, by copying it or by building rows, and reads that file
// back by path. The row helpers draw from one shared ByteReader, so the order of the draws decides
// what each byte means, and moving one changes every later value. A request for more bytes than
// are left is cut to what remains. read_everything compares each result with the counts and
// indices held in the opened database, and bytes that write_rows leaves over feed the decoders.
std::string bytes_of(ByteReader& in, size_t n) {
    const size_t k = n < in.size ? n : in.size;
    std::string out(reinterpret_cast<const char*>(in.data), k);
    in.data += k;
    in.size -= k;
    return out;
}

// A blob of rows x cols elements of size bytes each, often of exactly that length.
std::string blob(ByteReader& in, int64_t rows, int64_t cols, int64_t element) {
    // Zero, negative or large counts give 0, which keeps the product small: 40 rows of 3 columns
    // at 4 bytes make 480.
    const int64_t exact =
        rows > 0 && cols > 0 && rows < 64 && cols < 16 ? rows * cols * element : 0;
    // Three of four byte values pick the matching length, so that many blobs get past a length
    // check; the rest draw an unrelated one. Either can still come out shorter when the input runs
    // out.
    const int64_t length = (in.u8() & 3) != 0 ? exact : in.in_range(0, 600);
    return bytes_of(in, static_cast<size_t>(length));
}

// Covers an empty column, one of arbitrary length that need not be a multiple of 8, and, for two
// of the four cases, exactly count doubles.
std::string doubles(ByteReader& in, size_t count) {
    switch (in.u8() % 4) {
        case 0:
            return "";
        case 1:
            return bytes_of(in, in.in_range(0, 80));
        default: {
            std::vector<double> v(count);
            for (double& x : v) x = in.real(1000);
            return zembrok::database_writer::blob_of(v);
        }
    }
}

int64_t pair_key(ByteReader& in) {
    // One byte value in eight gives an arbitrary 64-bit key, which need not come from any pair of
    // small ids.
    if (in.u8() % 8 == 0) return static_cast<int64_t>(in.u64());
    // The first id is drawn in its own statement because the evaluation order of function
    // arguments is not fixed. Both ids share the range used for image ids, so keys often meet
    // stored images, and the two may be equal or in falling order.
    const int64_t first = in.in_range(-1, 7);
    return zembrok::database_writer::pair_id(first, in.in_range(-1, 7));
}

void write_rows(ByteReader& in, const std::string& path) {
    zembrok::database_writer::Schema schema;
    const uint8_t shape = in.u8();
    // Bits 0 and 2 switch a part off and bit 1 switches one on: shape 5 leaves out pose and
    // keypoints, shape 2 keeps both and sets old_geometry.
    schema.pose = !(shape & 1);
    schema.old_geometry = shape & 2;
    schema.keypoints = !(shape & 4);
    zembrok::database_writer::Writer w(path, false, schema);
    // Ids come from such small ranges that repeats are common, so this is set before the first row
    // is written.
    w.ignore_repeated_keys();
    w.begin();
    for (int n = in.u8() % 4; n > 0; --n) {
        const int64_t id = in.in_range(-1, 4), model = in.in_range(-1, 11);
        const int64_t width = in.in_range(-1, 4000), height = in.in_range(-1, 3000);
        // The number of parameters is drawn independently of model, so the two may disagree.
        std::vector<double> params(static_cast<size_t>(in.in_range(0, 13)));
        for (double& p : params) p = in.real(1000);
        w.camera(id, model, width, height, params, in.u8() & 1);
    }
    for (int n = in.u8() % 6; n > 0; --n) {
        const int64_t id = in.in_range(-1, 7);
        const std::string name = bytes_of(in, in.u8() % 8);
        w.image(id, name, in.in_range(-1, 4));
    }
    if (schema.keypoints) {
        for (int n = in.u8() % 6; n > 0; --n) {
            const int64_t id = in.in_range(-1, 7), rows = in.in_range(-2, 40);
            const int64_t cols = in.in_range(-1, 7);
            w.keypoints(id, rows, cols, blob(in, rows, cols, 4));
        }
    }
    for (int n = in.u8() % 8; n > 0; --n) {
        const int64_t key = pair_key(in), rows = in.in_range(-2, 40), cols = in.in_range(-1, 3);
        w.matches(key, rows, cols, blob(in, rows, cols, 4));
    }
    for (int n = in.u8() % 8; n > 0; --n) {
        const int64_t key = pair_key(in), rows = in.in_range(-2, 40), cols = in.in_range(-1, 3);
        const std::string data = blob(in, rows, cols, 4);
        const int64_t config = in.in_range(-2, 11);
        // Named locals fix which bytes become which matrix; as arguments of one call they could be
        // drawn in any order.
        const std::string F = doubles(in, 9), E = doubles(in, 9), H = doubles(in, 9);
        const std::string q = doubles(in, 4), t = doubles(in, 3);
        w.geometry(key, rows, cols, data, config, F, E, H, q, t);
    }
    w.commit();
}

void read_everything(const std::string& path) {
    using namespace zembrok;
    ColmapDatabase db;
    std::string error;
    // Refusal is a valid outcome for damaged or inconsistent files, provided that a reason comes
    // with it.
    if (!open_colmap_database(path, db, error, 0)) {
        check(!error.empty(), "refused without a reason");
        return;
    }
    for (size_t i = 1; i < db.cameras.size(); ++i)
        check(db.cameras[i - 1].camera.id < db.cameras[i].camera.id, "cameras not in id order");
    for (size_t i = 0; i < db.images.size(); ++i) {
        const DatabaseImage& image = db.images[i];
        check(i == 0 || db.images[i - 1].id < image.id, "images not in id order");
        check(image.camera < static_cast<int64_t>(db.cameras.size()), "image names no camera");
        std::vector<double> xy;
        if (read_database_keypoints(db, static_cast<uint32_t>(i), xy, error))
            check(xy.size() == 2 * size_t{image.keypoints}, "keypoints and their count disagree");
        else
            check(!error.empty(), "keypoints refused without a reason");
    }
    for (size_t p = 0; p < db.pairs.size(); ++p) {
        const DatabasePair& pair = db.pairs[p];
        // image1 and image2 are positions in db.images, not ids. The two comparisons together
        // bound both of them.
        check(pair.image1 < pair.image2 && pair.image2 < db.images.size(), "pair out of range");
        // Pairs rise by image1, then image2, without repeats: (0, 3) before (1, 2) passes, (1, 2)
        // twice fails.
        check(p == 0 || db.pairs[p - 1].image1 < pair.image1 ||
                  (db.pairs[p - 1].image1 == pair.image1 && db.pairs[p - 1].image2 < pair.image2),
              "pairs not in order");
        // The images are passed in reverse, so the lookup has to find the pair whichever comes
        // first.
        check(database_pair_of(db, pair.image2, pair.image1) == static_cast<int64_t>(p),
              "pair not found again");
        for (DatabaseMatches which : {DatabaseMatches::raw, DatabaseMatches::verified}) {
            KeypointMatches m;
            if (!read_database_matches(db, static_cast<uint32_t>(p), which, m, error)) {
                check(!error.empty() && m.indices.empty(), "matches refused without a reason");
                continue;
            }
            check(m.indices.size() == m.matches.size(), "indices and matches disagree");
            check(m.indices.size() == (which == DatabaseMatches::raw ? pair.raw : pair.verified),
                  "matches and their count disagree");
            // Each index is held against the keypoint count of its own side's image.
            for (const KeypointMatch& k : m.indices)
                check(k.index1 < db.images[pair.image1].keypoints &&
                          k.index2 < db.images[pair.image2].keypoints,
                      "match past its keypoints");
        }
        DatabaseGeometry g;
        if (read_database_geometry(db, static_cast<uint32_t>(p), g, error)) {
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    check(std::isfinite(g.F[r][c]) && std::isfinite(g.H[r][c]) &&
                              std::isfinite(g.E[r][c]),
                          "a matrix not finite");
        }
    }
    // Run for their own sake, with the results dropped; the second needs at least one image
    // because it asks about image 0.
    pairs_by_verified(db, 1);
    if (!db.images.empty()) database_partners(db, 0, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader in{data, size};
    const std::string& path = zembrok_fuzz::scratch_path("database.db");
    // The literal has 15 characters and its closing zero makes 16. The size test comes first so
    // that memcmp stays within the input.
    if (size >= 16 && std::memcmp(data, "SQLite format 3", 16) == 0) {
        zembrok_fuzz::write_file(path, data, size);
        read_everything(path);
        return 0;
    }
    write_rows(in, path);
    read_everything(path);

    // The decoders on whatever bytes are left, with counts chosen by the fuzzer.
    const int64_t rows = static_cast<int64_t>(in.u32()) - 8, cols = in.in_range(-1, 8);
    const std::string rest = in.rest();
    std::vector<double> xy;
    std::vector<zembrok::KeypointMatch> indices;
    std::string reason;
    // rows can be anything from -8 to 4294967287, so acceptance has to depend on the blob's real
    // length. For 3 rows of 4 columns that is 48 bytes, giving 6 values in xy.
    if (zembrok::decode_keypoints_blob(rest.data(), rest.size(), rows, cols, xy, reason))
        check(xy.size() == 2 * static_cast<size_t>(rows) && rest.size() == 4 * size_t(rows * cols),
              "keypoints decoded past their bytes");
    // One match takes 8 bytes, so 24 bytes must give 3.
    if (zembrok::decode_matches_blob(rest.data(), rest.size(), rows, cols, indices, reason))
        check(rest.size() == 8 * indices.size(), "matches decoded past their bytes");
    double values[9];
    bool present = false;
    // An empty blob may be accepted with present false; otherwise present must be true and the
    // length 72, nine doubles of 8 bytes, which is what values has room for.
    if (zembrok::decode_doubles_blob(rest.data(), rest.size(), 9, values, present, reason))
        check(rest.empty() != present && (rest.empty() || rest.size() == 72),
              "doubles decoded past their bytes");
    return 0;
}
