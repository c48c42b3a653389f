// Fuzz target: the grey decoders (libjpeg, libpng, libtiff, libwebp) on arbitrary bytes that
// the header probe has sized, as the image loader calls them. A picture up to a small pixel
// limit is decoded; the result either fills width x height bytes or is refused with a reason.
// Seeds: the decoding fixtures of tests/data/decode/.
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "io/decode.h"
#include "io/image_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zembrok;
    using zembrok_fuzz::check;
    using zembrok_fuzz::PIXEL_LIMIT;
    const std::vector<uint8_t> bytes(data, data + size);
    const ImageProbe probe = probe_image(bytes.data(), size, true);
    if (probe.status != ProbeStatus::ok || !decodes_grey(probe.format)) return 0;
    if (probe.width > 65535 || probe.height > 65535 || probe.width * probe.height > PIXEL_LIMIT)
        return 0;
    std::vector<uint8_t> pixels;
    const GreyDecode d = decode_grey(probe.format, bytes.data(), size, int32_t(probe.width),
                                     int32_t(probe.height), pixels);
    check(pixels.size() == size_t(probe.width) * size_t(probe.height),
          "the grey picture is not width x height bytes");
    if (d.status != DecodeStatus::ok) check(!d.problem.empty(), "a refusal without a reason");
    return 0;
}
