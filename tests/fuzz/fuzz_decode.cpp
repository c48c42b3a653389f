// Fuzz target: the grey decoders (libjpeg, libpng, libtiff, libwebp) on arbitrary bytes that
// the header probe has sized, as the image loader calls them. A picture up to a small pixel
// limit is decoded; the result either fills width x height bytes or is refused with a reason.
// PNG and JPEG are also decoded as they are read, to the same answer.
// Seeds: the decoding fixtures of tests/data/decode/.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fuzz_input.h"
#include "io/decode.h"
#include "io/exif.h"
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
    if (probe.format == ImageFormat::jpeg && size >= 34) {
        // Read while it decodes: the first bytes from memory, the rest from the file by offset.
        std::FILE* file = std::tmpfile();
        if (file == nullptr) return 0;
        const bool written =
            std::fwrite(bytes.data(), 1, size, file) == size && std::fflush(file) == 0;
        std::vector<uint8_t> streamed;
        const GreyDecode s =
            written ? decode_jpeg_streamed(
                          bytes.data(), 33 + size % 97 < size ? 33 + size % 97 : 33, file,
                          size + 64, int32_t(probe.width), int32_t(probe.height), 1, streamed)
                    : d;
        std::fclose(file);
        check(s.status == d.status && s.damage == d.damage,
              "streamed and in-memory decodes disagree");
        if (written && s.status == DecodeStatus::ok)
            check(streamed == pixels, "streamed pixels differ");
        return 0;
    }
    if (probe.format != ImageFormat::png || size < 34) return 0;
    // Read while it decodes, the first bytes from memory and the rest from a stream: the same
    // answer and pixels as from memory, or the cut-short refusal of a stream ended early.
    const size_t first = 33 + size % 97 < size ? 33 + size % 97 : 33;
    std::FILE* rest = fmemopen(const_cast<uint8_t*>(bytes.data() + first), size - first, "rb");
    if (rest == nullptr) return 0;
    std::vector<uint8_t> streamed;
    int orientation = 0;
    const GreyDecode s =
        decode_png_streamed(bytes.data(), first, rest, size + 64, int32_t(probe.width),
                            int32_t(probe.height), streamed, orientation);
    std::fclose(rest);
    check(s.status == d.status, "streamed and in-memory decodes disagree");
    if (s.status == DecodeStatus::ok) check(streamed == pixels, "streamed pixels differ");
    check(orientation >= 0 && orientation <= 8, "an orientation outside 0..8");
    // The chunk walk keeps the eXIf chunk the whole file's reader finds.
    if (s.status == DecodeStatus::ok)
        check(orientation == png_exif_orientation(bytes.data(), size),
              "the streamed orientation differs from the whole file's");
    return 0;
}
