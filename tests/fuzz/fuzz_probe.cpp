// Fuzz target: the header probes, the JPEG scan count and the PNM reader on arbitrary bytes
// (no SDL decoding). A size found in part of a file must be the size of the whole file; a PNM
// picture up to a small pixel limit is decoded, larger ones are refused before allocating.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "io/image_probe.h"

namespace {

using zembrok_fuzz::check;
using zembrok_fuzz::PIXEL_LIMIT;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zembrok;
    const std::vector<uint8_t> bytes(data, data + size);
    const uint8_t* d = bytes.data();

    const ImageFormat format = detect_format(d, size);
    const ImageProbe whole = probe_image(d, size, true);
    check(whole.status != ProbeStatus::need_more, "a whole file needs more bytes");
    check(whole.format == format, "the probe names another format");
    if (whole.status == ProbeStatus::ok) {
        check(whole.width >= 0 && whole.height >= 0, "a negative size");
        if (format != ImageFormat::pnm)
            check(whole.width > 0 && whole.height > 0, "an empty picture accepted");
        check(format != ImageFormat::unknown, "a size for an unknown format");
    } else {
        check(!whole.problem.empty(), "a refusal without a reason");
    }

    // Parts of the file: a size read there is final.
    for (size_t n : {size / 2, size > 0 ? size - 1 : 0, size}) {
        const std::vector<uint8_t> part(d, d + n);
        const ImageProbe p = probe_image(part.data(), n, false);
        if (p.status == ProbeStatus::ok) {
            check(whole.status == ProbeStatus::ok && whole.width == p.width &&
                      whole.height == p.height,
                  "a size read in part of the file changed with the rest");
        }
    }

    // The scan count stops one past its limit and never falls as the file goes on.
    const int64_t scans = jpeg_scan_count(d, size, 2);
    check(scans >= 0 && scans <= 3, "the scan count passed its limit");
    check(jpeg_scan_count(d, size / 2, 2) <= scans, "a part of the file has more scans");

    if (format == ImageFormat::pnm) {
        for (bool rgb : {false, true}) {
            const PnmImage image = decode_pnm(d, size, rgb, PIXEL_LIMIT);
            if (!image.ok) {
                check(!image.problem.empty(), "a refused PNM without a reason");
                continue;
            }
            check(whole.status == ProbeStatus::ok && whole.width == image.width &&
                      whole.height == image.height,
                  "the PNM reader and the probe disagree on the size");
            const int64_t count = int64_t{image.width} * image.height;
            check(count <= PIXEL_LIMIT, "a PNM picture above the limit was decoded");
            check(static_cast<int64_t>(image.pixels.size()) == count * (rgb ? 3 : 1),
                  "the PNM pixel count differs from the size");
            check(image.missing_pixels >= 0 && image.missing_pixels <= count,
                  "missing PNM pixels out of range");
        }
    }
    return 0;
}
