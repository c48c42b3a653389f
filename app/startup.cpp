// Start-up: the options, the working directory, the words of the command line, the choice of
// the three input files (command line or zembrok.cfg), loading of both images and the matrix,
// the epipoles, the help screen, and the two image windows.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/viewer.h"
#include "geometry/epipolar.h"
#include "geometry/residuals.h"
#include "geometry/svd.h"
#include "geometry/two_view.h"
#include "io/image_file.h"
#include "io/matches.h"
#include "io/matrix_source.h"
#include "io/output_guard.h"
#include "io/pgm.h"
#include "io/pictures.h"
#include "io/rle.h"
#include "io/text.h"
#include "io/text_file.h"
#include "raster/printable.h"
#include "raster/view_scale.h"
#include "window/keys.h"
#include "window/movie.h"

#ifndef ZEMBROK_VERSION
#define ZEMBROK_VERSION "unknown"
#endif

namespace zembrok {

namespace {

bool is_trimmed(char c) {
    return c == ' ' || c == '"';
}

struct ChosenFiles {
    std::string image1;
    std::string matrix;
    std::string image2;
};

// The directory part of the trimmed command line, up to and including its last '/', or an
// empty string when it has none.
std::string directory_of_line(const std::string& command_line) {
    std::string copy = command_line;
    trim_ends(copy);
    return std::string(directory_part(copy));
}

// Changes to the directory part of the trimmed command line. Returns that directory when the
// change succeeded, else an empty string.
std::string change_working_directory(const std::string& command_line) {
    const std::string dir = directory_of_line(command_line);
    if (dir.empty() || chdir(dir.c_str()) != 0) return std::string();
    return dir;
}

// A name of the command line as the user meant it: relative to where zembrok was started,
// or, when it is not found there, where the working directory of the whole line would have
// put it (commands written for that rule keep working).
std::string resolve_name(const std::string& name, const std::string& line_directory) {
    std::error_code unknown;
    if (name.empty() || name[0] == '/' || std::filesystem::exists(name, unknown) ||
        line_directory.empty())
        return name;
    const std::string there = line_directory + name;
    return std::filesystem::exists(there, unknown) ? there : name;
}

// The "%s %s %s" scan of one configuration line: up to three whitespace-separated words.
int scan_three_words(const std::string& line, ChosenFiles& files) {
    std::string* fields[3] = {&files.image1, &files.matrix, &files.image2};
    int count = 0;
    size_t pos = 0;
    std::string_view word;
    while (count < 3 && next_word(line, pos, word, is_space)) *fields[count++] = std::string(word);
    return count;
}

// True when the configuration file names three files. A file that is too long, or has a
// line that is, is refused with one line saying why (and then names nothing).
bool read_configuration(const std::string& path, ChosenFiles& files) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) return false;
    std::string line;
    bool any_line = false;
    int count = 0;
    size_t total = 0;
    for (;;) {
        const LineStatus status = read_line(file.get(), line);
        if (status == LineStatus::end_of_file) break;
        if (status == LineStatus::too_long) {
            std::printf("zembrok: %s not read: a line is longer than 1 MiB\n",
                        printable(path).c_str());
            return false;
        }
        total += line.size();
        if (total > MAX_CONFIGURATION_BYTES) {
            std::printf("zembrok: %s not read: the file is larger than 1 MiB\n",
                        printable(path).c_str());
            return false;
        }
        any_line = true;
        if (line[0] == '/') continue;
        count = scan_three_words(line, files);
    }
    return any_line && count == 3;
}

// Chooses the three names from the words, or from the configuration file; false when
// neither yields three. Three to five words name the files directly, relative to where
// zembrok was started; any other count reads zembrok.cfg after the working-directory change
// (configuration: its name then).
bool choose_files(const std::vector<std::string>& words, const std::string& command_line,
                  ChosenFiles& given, ChosenFiles& paths, std::string& configuration) {
    const size_t count = words.size();
    if (count >= 3 && count <= 5) {
        given = ChosenFiles{words[0], words[1], words[2]};
        const std::string dir = directory_of_line(command_line);
        paths = ChosenFiles{resolve_name(given.image1, dir), resolve_name(given.matrix, dir),
                            resolve_name(given.image2, dir)};
        return true;
    }
    const std::string changed_to = change_working_directory(command_line);
    std::string dir;
    std::string name;
    split_dir_name(count == 0 ? std::string() : words[0], dir, name);
    std::string path = "zembrok.cfg";
    // A relative directory we have just moved into is the current directory now.
    const bool moved_into_it = !dir.empty() && dir[0] != '/' && changed_to == dir + "/";
    if (!dir.empty() && !moved_into_it) path = dir + "/zembrok.cfg";
    if (!read_configuration(path, given)) return false;
    configuration = path;
    paths = given;
    return true;
}

// The width of an image's display buffer: a multiple of 4, at least the narrowest window.
int64_t display_width_for(int32_t width) {
    const int64_t display_width = (static_cast<int64_t>(width) + 3) / 4 * 4;
    return display_width < MIN_WINDOW_WIDTH ? MIN_WINDOW_WIDTH : display_width;
}

// Raises every pixel below the darkest image grey to it (no image pixel may read as an
// overlay) and, when the picture is decoded, builds its display buffer: the image rows, the
// padding columns in the darkest image grey, the panel rows. One pass row by row, while the
// row is in the cache; the grey is read once, as a call per pixel costs more than the decode.
// An empty display when it cannot be had: load_image then tries and reports it. raised:
// the decoder raised the pixels already, and only the display buffer is built.
void raise_and_display(std::vector<uint8_t>& pixels, int32_t width, int32_t height,
                       std::vector<uint8_t>* display, bool raised = false) {
    const uint8_t lowest = static_cast<uint8_t>(first_image_grey());
    const size_t w = static_cast<size_t>(std::max(width, 0));
    const size_t h = static_cast<size_t>(std::max(height, 0));
    const int64_t display_width = display_width_for(width);
    const bool build = display != nullptr && w > 0 && h > 0 && pixels.size() == w * h &&
                       display_width <= INT32_MAX && int64_t{height} + PANEL_ROWS <= INT32_MAX;
    if (build) {
        try {
            display->reserve(static_cast<size_t>(display_width) * (h + PANEL_ROWS));
        } catch (const std::bad_alloc&) {
            display = nullptr;
        } catch (const std::length_error&) {
            display = nullptr;
        }
    }
    if (!build || display == nullptr) {
        for (uint8_t& p : pixels) p = std::max(p, lowest);
        return;
    }
    // Inserts into the reserved block: no allocation, no zeroing before the copy.
    const size_t padding = static_cast<size_t>(display_width) - w;
    uint8_t* row = pixels.data();
    for (size_t y = 0; y < h; ++y, row += w) {
        if (!raised)
            for (size_t x = 0; x < w; ++x) row[x] = std::max(row[x], lowest);
        display->insert(display->end(), row, row + w);
        display->insert(display->end(), padding, lowest);
    }
    display->insert(display->end(), static_cast<size_t>(display_width) * PANEL_ROWS,
                    static_cast<uint8_t>(PANEL_BACKGROUND));
}

// What a decoded image is made into besides its raised pixels, as the main thread plans the
// windows: the whole display buffer, or a scaled window's reduction (the display of a
// scaled view is a band of rows, which the layout makes).
enum class Showing { unknown, whole, scaled };

// One image loading on a thread of its own: the read file (its size known) is published
// first, the decoded picture when it is done. The decoder waits for the plan only after its
// decode, and the main thread gives one before it waits for any picture.
struct Decoding {
    std::mutex mutex;
    std::condition_variable changed;
    bool read = false;
    bool done = false;
    ImageFile file;  // once read: the file without its result (the bytes shared)
    ImageResult result;
    Showing showing = Showing::unknown;
    ScaleMap map_x, map_y;  // scaled: the window's layout for the size the header gave
    int32_t base_width = 0;
    std::vector<uint8_t> display;  // once done: the display buffer of result, or empty
    std::vector<uint8_t> base;     // once done, scaled: the window's reduction, or empty
    std::thread thread;

    void show(Showing how, const WindowPicture* window = nullptr) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (showing != Showing::unknown) return;
            showing = how;
            if (how == Showing::scaled && window != nullptr) {
                map_x = window->map_x;
                map_y = window->map_y;
                base_width = window->width;
            }
        }
        changed.notify_all();
    }

    void start(const std::string& path, const ImageLoadOptions& options) {
        thread = std::thread([this, path, options] {
            ImageFile f = read_image_file(path, options);
            {
                const std::lock_guard<std::mutex> lock(mutex);
                if (f.complete) {
                    file.complete = true;
                } else {
                    file = f;
                    // A PNG's file is read by its decoder alone; a JPEG's by offset, and
                    // also by a preview.
                    if (file.format != ImageFormat::jpeg) file.rest.reset();
                }
                read = true;
            }
            changed.notify_all();
            ImageResult r = decode_image_file(std::move(f));
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [this] { return showing != Showing::unknown; });
            }
            // Here rather than on the main thread, which takes the two pictures in turn.
            std::vector<uint8_t> buffer;
            std::vector<uint8_t> reduced;
            const bool ok = r.status == ImageStatus::ok;
            if (ok && showing == Showing::scaled && map_y.source_size == r.height &&
                map_x.source_size == display_width_for(r.width) && base_width > 0 &&
                r.pixels.size() == size_t(r.width) * size_t(r.height)) {
                reduced.assign(size_t(base_width) * size_t(map_y.view_size), PANEL_BACKGROUND);
                const uint8_t lowest = static_cast<uint8_t>(first_image_grey());
                if (r.raised) {
                    reduce_average_padded(r.pixels.data(), r.width, r.width, lowest, map_x, map_y,
                                          reduced.data(), base_width);
                } else {
                    raise_and_reduce(r.pixels.data(), r.width, r.height, lowest, map_x, map_y,
                                     reduced.data(), base_width);
                }
            } else {
                // Raised pixels only want their display buffer (if any).
                if (!r.raised || (ok && showing == Showing::whole))
                    raise_and_display(r.pixels, r.width, r.height,
                                      ok && showing == Showing::whole ? &buffer : nullptr,
                                      r.raised);
            }
            {
                const std::lock_guard<std::mutex> lock(mutex);
                result = std::move(r);
                display = std::move(buffer);
                base = std::move(reduced);
                done = true;
            }
            changed.notify_all();
        });
    }
};

// While windows show a first picture: ESC (or a closed window) in either ends the program at
// once; every other key and click stays pending for the frame loop.
void quit_on_escape() {
    for (int slot = 0; slot < 2; ++slot) {
        movie_key_hit(slot);
        if (!movie_key_pending(slot, KEYCODE_ESCAPE)) continue;
        std::fflush(stdout);
        movie_close(0);
        movie_close(1);
        // The decoders may still run: no destructor may run under them.
        std::_Exit(0);
    }
}

// Waits for the decoded picture; with windows open, keeps answering ESC meanwhile.
void await_decoding(Decoding& d, bool windows_open) {
    std::unique_lock<std::mutex> lock(d.mutex);
    while (!d.done) {
        if (!windows_open) {
            d.changed.wait(lock);
            continue;
        }
        d.changed.wait_for(lock, std::chrono::milliseconds(4));
        if (d.done) break;
        lock.unlock();
        quit_on_escape();
        lock.lock();
    }
    lock.unlock();
    d.thread.join();
}

// Takes one decoded image into its view, printing its lines (and ending the process, as
// READ_IMAGE does, for a file that is no picture; the other decoder is left to the exit).
// False when the image cannot be shown (not loaded, or no display buffer).
bool load_image(const std::string& given, Decoding& decoding, Decoding* other, ImageView& view,
                int image, bool windows_open) {
    await_decoding(decoding, windows_open);
    if (ends_the_process(decoding.result) && other != nullptr && other->thread.joinable())
        other->thread.detach();
    int32_t width = 0;
    int32_t height = 0;
    std::optional<std::vector<uint8_t>> pixels =
        report_image(std::move(decoding.result), &width, &height);
    bool ok = true;
    if (!pixels) {
        std::printf("Couldn't load <%s>\n", printable(given).c_str());
        ok = false;
        width = 0;
        height = 0;
        pixels.emplace();
    }
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    view.image.width = width;
    view.image.height = height;
    view.image.pixels = std::move(*pixels);
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    // A short block would be a reader fault; never read past it. The decoding thread has
    // raised the overlay values already.
    if (view.image.pixels.size() != count)
        view.image.pixels.resize(count, static_cast<uint8_t>(first_image_grey()));

    const int64_t display_width = display_width_for(width);
    const int64_t rows = static_cast<int64_t>(height) + PANEL_ROWS;
    bool allocated = false;
    const size_t display_size = static_cast<size_t>(display_width) * static_cast<size_t>(rows);
    if (ok && decoding.display.size() == display_size) {
        // Built by the decoding thread.
        view.display = std::move(decoding.display);
        allocated = true;
    } else if (ok && view.window.scaled && display_width <= INT32_MAX) {
        // A band of rows, as the layout made it for the size the header gave.
        view.display_width = static_cast<int32_t>(display_width);
        allocated = size_display(view);
    } else if (display_width <= INT32_MAX && rows <= INT32_MAX) {
        std::vector<uint8_t>().swap(decoding.display);
        try {
            view.display.assign(static_cast<size_t>(display_width) * static_cast<size_t>(rows),
                                PANEL_BACKGROUND);
            allocated = true;
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {
        }
    }
    if (!allocated) {
        std::printf("Couldn't malloc image%d\n", image);
        ok = false;
        view.display_width = 0;
    } else {
        view.display_width = static_cast<int32_t>(display_width);
    }
    view.cursor_x = width / 2;
    view.cursor_y = height / 2;
    view.point_x = view.cursor_x;
    view.point_y = view.cursor_y;
    view.zoom = 4;
    view.name = given;
    return ok;
}

// Reads the matrix and says where it came from; a file that no reader takes leaves F zero
// and the viewer without epipolar lines.
MatrixReading read_matrix(const std::string& path, const ChosenFiles& given,
                          const MatrixOptions& options, ViewerState& state) {
    MatrixReading reading = read_matrix_source(path, given.image1, given.image2, options);
    state.matrix_read = reading.ok;
    state.F_read = reading.ok ? reading.F : FundamentalMatrix{};
    state.pose = reading.ok ? reading.pose : TwoViewPose{};
    std::printf("%s\n", reading.message.c_str());
    for (const std::string& note : reading.notes) std::printf("%s\n", note.c_str());
    return reading;
}

// --invert-pose: F from R^T and -R^T T, when the file gave a pose.
void invert_pose(ViewerState& state) {
    FundamentalMatrix F;
    if (!state.pose.known || !fundamental_from_pose(inverted(state.pose), F)) {
        std::printf("note: --invert-pose does nothing here: %s gives no R and T\n",
                    printable(state.matrix_name).c_str());
        return;
    }
    state.F_read = F;
    state.pose_inverted = true;
    std::printf(
        "matrix: the pose read the other way round (camera 2 to camera 1): F from R^T "
        "and -R^T T\n");
}

// What --no-window ends with, once everything up to the windows is done: 1 when the
// residuals file could not be written, 4 when nothing could be measured (no matrix, or matches
// asked for and none usable), 3 above --max-rms, else 0.
int status_without_windows(ViewerState& state, const StartupRequest& request, bool written) {
    if (!written) return 1;
    std::string limit;
    if (request.max_rms >= 0.0) {
        char text[64];
        std::snprintf(text, sizeof text, ", so there is no RMS to hold to --max-rms %g",
                      request.max_rms);
        limit = text;
    }
    if (!state.matrix_read) {
        std::printf("zembrok: nothing to measure: no matrix was read from %s%s\n",
                    printable(state.matrix_name).c_str(), limit.c_str());
        return 4;
    }
    const bool matches_asked = !request.matches_path.empty() || !request.model_path.empty();
    if (!matches_asked && request.max_rms < 0.0) return 0;
    const ResidualSummary s =
        summarise_residuals(state.F, measured_matches(state), state.residual_scratch);
    if (s.count == 0) {
        if (state.matches.empty()) {
            std::printf("zembrok: nothing to measure: no usable match%s\n", limit.c_str());
        } else {
            std::printf(
                "zembrok: nothing to measure: none of the %zu matches has an epipolar line "
                "under the matrix in use%s\n",
                state.matches.size(), limit.c_str());
        }
        return 4;
    }
    if (request.max_rms < 0.0) return 0;
    const bool within = s.rms <= request.max_rms;
    std::printf("zembrok: RMS %.2f px under the matrix in use is %s --max-rms %g\n", s.rms,
                within ? "within" : "above", request.max_rms);
    return within ? 0 : 3;
}

// Every file the run reads, for the guard of what it writes.
void record_run_inputs(RunInputs& inputs, const ChosenFiles& paths,
                       const std::string& configuration, bool from_model,
                       const MatchesInput& matches) {
    record_input(inputs, "image 1", paths.image1);
    record_input(inputs, "image 2", paths.image2);
    record_input(inputs, from_model ? "the model" : "the matrix", paths.matrix);
    record_input(inputs, "the configuration", configuration);
    const bool points = matches.paths.size() > 1;
    for (size_t k = 0; k < matches.paths.size(); ++k)
        record_input(inputs,
                     !points  ? "the matches"
                     : k == 0 ? "the points of image 1"
                              : "the points of image 2",
                     matches.paths[k]);
    record_input(inputs, "the mask", matches.mask_path);
}

// Both windows: unscaled where the pair fits the screen, else scaled views; resizable.
void open_windows(ViewerState& state, const ChosenFiles& given) {
    int32_t ux = 0, uy = 0, uw = 0, uh = 0;
    if (!movie_usable_area(ux, uy, uw, uh)) uw = uh = 0;
    WindowPlacement at;
    plan_windows(state, ux, uy, uw, uh, at);
    const WindowPicture& w1 = state.view1.window;
    const WindowPicture& w2 = state.view2.window;
    movie_open(0, w1.width, w1.height, at.x1, at.y1, window_title(state, given.image1));
    movie_open(1, w2.width, w2.height, at.x2, at.y2, window_title(state, given.image2));
    state.windows_right = std::max(at.x1 + w1.width, at.x2 + w2.width);
    state.windows_top = std::min(at.y1, at.y2);
    for (int slot = 0; slot < 2; ++slot) {
        movie_set_resizable(slot, true, MIN_WINDOW_WIDTH, PANEL_ROWS + 1);
    }
}

// A reduced decode still reads every coefficient of the file (half to nearly all the time of
// a full decode): beside the two full decodes it pays only when each has a core of its own.
// ZEMBROK_PREVIEW=1 asks for previews whatever the cores, 0 for none.
bool spare_cores_for_previews() {
    const char* asked = std::getenv("ZEMBROK_PREVIEW");
    if (asked != nullptr && (std::strcmp(asked, "1") == 0 || std::strcmp(asked, "0") == 0))
        return asked[0] == '1';
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) != 0) return false;
    return CPU_COUNT(&cores) >= 4;
}

// Scaled views open their windows as soon as both sizes are known from the headers, showing a
// reduced decode where the format has one (else the panel background) until the full
// pictures replace it. False, with nothing done, for pairs that fit the screen and for files
// whose size no header gave (PGM, failures): those open as they always did.
bool open_windows_early(ViewerState& state, const ChosenFiles& given, Decoding& d1, Decoding& d2) {
    ImageFile files[2];
    Decoding* decodings[2] = {&d1, &d2};
    for (int i = 0; i < 2; ++i) {
        Decoding& d = *decodings[i];
        std::unique_lock<std::mutex> lock(d.mutex);
        d.changed.wait(lock, [&d] { return d.read; });
        if (d.file.complete) return false;
        // Taken: nothing reads the published file again.
        files[i] = std::move(d.file);
        d.file = ImageFile{};
    }
    ImageView* views[2] = {&state.view1, &state.view2};
    for (int i = 0; i < 2; ++i) {
        ImageView& view = *views[i];
        shown_size(files[i], view.image.width, view.image.height);
        view.display_width = static_cast<int32_t>(display_width_for(view.image.width));
        view.name = i == 0 ? given.image1 : given.image2;
    }
    int32_t ux = 0, uy = 0, uw = 0, uh = 0;
    if (!movie_usable_area(ux, uy, uw, uh)) uw = uh = 0;
    WindowPlacement at;
    if (!plan_windows(state, ux, uy, uw, uh, at, false)) {
        for (ImageView* view : views) *view = ImageView{};
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        const WindowPicture& w = views[i]->window;
        decodings[i]->show(w.scaled ? Showing::scaled : Showing::whole, &w);
    }
    // Both previews at once, beside the full decoders.
    ImagePreview previews[2];
    bool previewed[2] = {false, false};
    std::thread preview_threads[2];
    for (int i = 0; i < 2; ++i) {
        const WindowPicture& w = views[i]->window;
        if (!w.scaled || !spare_cores_for_previews()) continue;
        preview_threads[i] = std::thread([&, i] {
            previewed[i] = decode_image_preview(files[i], views[i]->window.view_width,
                                                views[i]->window.view_height, previews[i]);
            files[i].bytes.reset();
            files[i].rest.reset();
        });
    }
    for (int i = 0; i < 2; ++i) {
        ImageView& view = *views[i];
        const WindowPicture& w = view.window;
        movie_open(i, w.width, w.height, i == 0 ? at.x1 : at.x2, i == 0 ? at.y1 : at.y2,
                   window_title(state, view.name));
        movie_set_resizable(i, true, MIN_WINDOW_WIDTH, PANEL_ROWS + 1);
    }
    state.windows_right = std::max(at.x1 + views[0]->window.width, at.x2 + views[1]->window.width);
    state.windows_top = std::min(at.y1, at.y2);
    for (const OverlayColour& c : OVERLAY_COLOURS)
        if (c.index < first_image_grey())
            movie_set_palette_entry_all(c.index, c.red, c.green, c.blue);
    // Pictures decoded by now are shown by the first pass in a moment: a blank picture before
    // them would only cost the window system a presentation of each window.
    bool decoded = true;
    for (Decoding* d : decodings) {
        const std::lock_guard<std::mutex> lock(d->mutex);
        decoded = decoded && d->done;
    }
    for (int i = 0; i < 2; ++i) {
        if (preview_threads[i].joinable()) preview_threads[i].join();
        files[i].bytes.reset();
        files[i].rest.reset();
        ImageView& view = *views[i];
        WindowPicture& w = view.window;
        if (!w.scaled) {
            // Shown as it is: its own buffer, blank until the picture is decoded.
            view.display.assign(static_cast<size_t>(view.display_width) *
                                    static_cast<size_t>(view.image.height + PANEL_ROWS),
                                PANEL_BACKGROUND);
        } else if (previewed[i]) {
            ImagePreview& p = previews[i];
            raise_to_image_greys(p.pixels);
            ScaleMap mx, my;
            make_scale_map(p.width, w.view_width, mx);
            make_scale_map(p.height, w.view_height, my);
            reduce_average(p.pixels.data(), p.width, mx, my, w.base.data(), w.width);
            for (int32_t y = 0; y < w.view_height; ++y)
                std::memcpy(w.pixels.data() + size_t(y) * size_t(w.width),
                            w.base.data() + size_t(y) * size_t(w.width), size_t(w.view_width));
        }
        if (previewed[i] || !decoded) movie_show8(i, window_pixels(view));
        // Shown: the decoder's reduction takes its place (or a layout makes it again).
        if (w.scaled) std::vector<uint8_t>().swap(w.base);
    }
    trace_startup(previewed[0] || previewed[1] ? "first picture" : "windows open");
    return true;
}

void warn_far_from_rank_two(const ViewerState& state, const SingularValues& values) {
    if (!state.matrix_read || !values.known) return;
    if (!(values.largest > 0.0)) {
        std::printf("WARNING: %s is all zero: it gives no epipolar lines\n",
                    printable(state.matrix_name).c_str());
        return;
    }
    const double ratio = values.smallest / values.largest;
    if (!(ratio > RANK_TWO_LIMIT)) return;
    std::printf(
        "WARNING: %s is far from rank 2: its smallest singular value is %.3g of the largest, "
        "so its epipolar lines do not meet in one epipole\n",
        printable(state.matrix_name).c_str(), ratio);
}

// One warning for a matrix without an epipole, with the singular value that decided it.
void warn_no_epipole(const std::string& matrix_name, const SingularValues& values) {
    if (!values.known) return;
    std::printf("WARNING: <%s> has no epipole: smallest singular value %g is not below 1e-8\n",
                printable(matrix_name).c_str(), values.smallest);
}

// The options of a whole model; false after a line saying what is wrong.
bool parse_model_option(const std::string& name, const std::string& value,
                        StartupRequest& request) {
    if (name == "--model") {
        request.model_path = value;
    } else if (name == "--images") {
        request.images_path = value;
    } else if (name == "--report") {
        request.report = true;
    } else if (name == "--report-format") {
        if (value != "text" && value != "csv") {
            std::printf("zembrok: --report-format takes text or csv, not \"%s\"\n",
                        printable(value).c_str());
            return false;
        }
        request.report_csv = value == "csv";
        request.report_format_given = true;
    } else {
        const std::string::size_type slash = value.find('/');
        uint64_t k = 0, n = 0;
        const auto number = [](const std::string& text, uint64_t& v) {
            if (text.empty() || text.size() > 18) return false;
            for (char c : text)
                if (c < '0' || c > '9') return false;
            v = std::stoull(text);
            return true;
        };
        if (slash == std::string::npos || !number(value.substr(0, slash), k) ||
            !number(value.substr(slash + 1), n) || n == 0 || k >= n || n > UINT32_MAX) {
            std::printf("zembrok: --shard takes K/N with 0 <= K < N < 2^32, not \"%s\"\n",
                        printable(value).c_str());
            return false;
        }
        request.shard_index = k;
        request.shard_count = n;
        request.shard_given = true;
    }
    return true;
}

const char* const USAGE =
    "usage: zembrok [options] image1 matrix image2\n"
    "       zembrok [options] [dir/]            (names from dir/zembrok.cfg or ./zembrok.cfg)\n"
    "\n"
    "Shows the epipolar geometry of an image pair: click a point in one image and its\n"
    "epipolar line is drawn across the other. The matrix F maps a pixel x1 = (x, y, 1) of\n"
    "image 1 to its line F x1 in image 2 (x2^T F x1 = 0); pixel (0, 0) is the centre of the\n"
    "top-left pixel.\n"
    "\n"
    "options:\n"
    "  --transpose          use F^T where F is written (x1^T F x2 = 0)\n"
    "  --origin 0|0.5|1     the pixel origin the matrix was written for (MATLAB: 1;\n"
    "                       COLMAP, OpenGL-style tools: 0.5); it is converted to ours\n"
    "  --matches FILE       point matches \"x1 y1 x2 y2\" per line (text or CSV; or .npy\n"
    "                       N x 4, N x 2 x 2, 2 x N x 2): their residuals under F, and an\n"
    "                       overlay (key M). A header line's names (x1 y1 x2 y2, u/v,\n"
    "                       row/col, any order) set the column order, a column inlier,\n"
    "                       inliers, mask, is_inlier or valid is a mask, and an index column\n"
    "                       numbers the matches (else their rows from 0)\n"
    "  --matches P1 --matches P2\n"
    "                       the points of image 1 and of image 2 in two files (N x 2)\n"
    "  --mask FILE          keep the matches whose value is 1 (N 0/1 or booleans, as\n"
    "                       findFundamentalMat returns them)\n"
    "  --matches-order O    the columns' order, over a header's: x1y1x2y2 (default),\n"
    "                       x2y2x1y1, y1x1y2x2 (row, col), y2x2y1x1 or any other\n"
    "  --residuals FILE     a CSV row per match under the matrix in use, rewritten after\n"
    "                       T and O (the file is replaced whole; links are refused, and so\n"
    "                       is any name that is one of the inputs: status 2); with\n"
    "                       --model the model's matches, with their 3D point and 2D points\n"
    "  --invert-pose        with K1, K2, R, T: use R^T and -R^T T (camera 2 to camera 1)\n"
    "  --lens opencv|fisheye\n"
    "                       the model of an OpenCV file's distortion coefficients (D1, D2,\n"
    "                       ...): OpenCV's (4 to 14 terms, the default) or fisheye (4)\n"
    "  --undistort          start with the images undistorted by their lenses (key U)\n"
    "  --orientation exif   turn the images by their orientation tag, as imread does\n"
    "                       (the default, stored, shows them as stored, with a warning)\n"
    "  --no-window          read, check, report, then exit without a display (the exit\n"
    "                       statuses below)\n"
    "  --max-rms PX         with --no-window: exit status 3 when the RMS is above PX\n"
    "  --model DIR          a COLMAP model (its folder, one of its files, sparse/ with\n"
    "                       numbered models, or the project): zembrok --model DIR [image1\n"
    "                       [image2]] shows the pair sharing most 3D points, or the one\n"
    "                       named, with the model's own matches\n"
    "  --images DIR         the model's images (default: images/ of the project)\n"
    "  --report             with --model: every pair sharing 15 or more points, worst\n"
    "                       first, without a window\n"
    "  --report-format text|csv\n"
    "  --shard K/N          with --report: only the pairs whose index modulo N is K\n"
    "                       (N below 2^32)\n"
    "  --point X,Y          the point of image 1 at start-up (fractions allowed: 412.25,230.5)\n"
    "  --partner X,Y        its partner in image 2 (with --point)\n"
    "  --help               this text\n"
    "  --version            the version\n"
    "  --                   the words after it are names, even if they begin with --\n"
    "\n"
    "mouse and keys (in the window that has the keyboard focus):\n"
    "  left click           choose the point; its epipolar line is drawn in the other image\n"
    "                       (zoomed in: to a fraction of a pixel); on a shown match: that match\n"
    "  right click, or shift + left click in the other image\n"
    "                       a partner point: its distance to the line in the panel\n"
    "  mouse wheel          zoom the image around the pointer, up to 32 screen pixels a pixel\n"
    "  middle drag, or Ctrl + left drag\n"
    "                       pan the zoomed image\n"
    "  Z                    back to the start view\n"
    "  arrow keys           move the window's point (or partner) by one pixel, Ctrl + arrows by\n"
    "                       0.1 pixel; in grid mode up and down select the previous or next\n"
    "                       line pair\n"
    "  SPACE                grid mode on and off: 36 line pairs\n"
    "  keypad + and -, or + = and -\n"
    "                       zoom the magnifier: 1, 2, 4, 8, 16, 32\n"
    "  T                    transpose the matrix in use\n"
    "  O                    cycle the pixel origin of the matrix: 0, 0.5, 1\n"
    "  U                    the images as shot (curved lines) or undistorted (straight),\n"
    "                       when the matrix file gives the lenses' distortion\n"
    "  M                    the matches (with --matches): crosses, then displacements, then\n"
    "                       hidden\n"
    "  ] and [              the next and previous match, worst residual first\n"
    "  PageDown, PageUp     with --model: image 2 becomes the next or previous image by\n"
    "                       3D points shared with image 1\n"
    "  shift + PageDown, PageUp\n"
    "                       the same for image 1, against image 2\n"
    "  S, Ctrl+S            save both windows as one PNG in the starting directory\n"
    "  Shift+S              save both images at full resolution with their overlays\n"
    "  H, ?, F1             the help picture in a window\n"
    "  ESC                  quit (closing an image window does the same)\n"
    "\n"
    "images: PNG, JPEG, TIFF, BMP, WebP, GIF, PNM (P1 to P6) and binary PGM; colour is\n"
    "        shown as grey (0.299 R + 0.587 G + 0.114 B), 16-bit samples by their high byte.\n"
    "matrix: a .fm file (three lines of three numbers, comments start with /), plain text\n"
    "        with nine numbers (np.savetxt, CSV, MATLAB), numpy .npy (3 x 3), OpenCV\n"
    "        FileStorage YAML, XML or JSON (F; E with K1, K2; or K1, K2, R, T), or a COLMAP\n"
    "        model folder (cameras and images, .txt or .bin).\n"
    "\n"
    "exit status: 0 (with --no-window: read and, where matches were given, measured within\n"
    "        --max-rms); 1 an image that cannot be read (or the residuals file that cannot be\n"
    "        written); 2 a usage error (a bad option, an output that names an input); 3 with\n"
    "        --no-window the RMS above --max-rms; 4 with --no-window nothing measurable (no\n"
    "        matrix read, or matches given and none usable: a missing or refused file, a mask\n"
    "        of another length, none inside the images).\n";

// A finite number of pixels, 0 or more.
bool parse_pixels(const std::string& text, double& px) {
    if (text.empty() || text.size() > 64) return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(v) || v < 0.0) return false;
    px = v;
    return true;
}

}  // namespace

void raise_to_image_greys(std::vector<uint8_t>& pixels) {
    raise_and_display(pixels, 0, 0, nullptr);
}

void trim_ends(std::string& text) {
    std::string::size_type end = text.size();
    while (end > 0 && is_trimmed(text[end - 1])) --end;
    std::string::size_type start = 0;
    while (start + 1 < end && is_trimmed(text[start])) ++start;
    text = text.substr(start, end - start);
}

int get_tokens(const std::string& line, std::vector<std::string>& tokens) {
    tokens.assign(10, std::string());
    size_t pos = 0;
    for (int t = 1; t <= 8; ++t) {
        // Only token 1 can be empty: later tokens are begun only where a word follows.
        std::string_view word;
        if (!next_word(line, pos, word, is_blank)) return t;
        tokens[t] = std::string(word);
        skip_while(line, pos, is_blank);
        if (pos >= line.size()) return t;
    }
    tokens[9] = line.substr(pos);
    return 9;
}

void split_dir_name(const std::string& path, std::string& dir, std::string& name) {
    // The separator itself belongs to neither part.
    const std::string_view folder = directory_part(path);
    std::string folder_text(folder.substr(0, folder.empty() ? 0 : folder.size() - 1));
    name = std::string(base_name(path));
    dir = std::move(folder_text);
}

void show_help_and_exit() {
    build_help_picture();
    movie_open(0, help_width, help_height, 0, 0, "Help");
    movie_show24(0, help_pixels.data());
    movie_wait_key(0);
    movie_close(0);
    std::exit(1);
}

namespace {

// "X,Y": two finite numbers, nothing else.
bool parse_position(const std::string& text, double& x, double& y) {
    const std::string::size_type comma = text.find(',');
    if (comma == std::string::npos) return false;
    const auto number = [](const std::string& word, double& v) {
        if (word.empty() || is_space(word[0])) return false;
        char* end = nullptr;
        v = std::strtod(word.c_str(), &end);
        return end == word.c_str() + word.size() && std::isfinite(v);
    };
    return number(text.substr(0, comma), x) && number(text.substr(comma + 1), y);
}

// --point and --partner: outside their image they are refused.
void place_given_points(const StartupRequest& request, ViewerState& state) {
    const auto inside = [](const ImageView& v, double x, double y) {
        return x >= 0 && y >= 0 && x <= v.image.width - 1.0 && y <= v.image.height - 1.0;
    };
    const auto refuse = [](const char* option, double x, double y, const ImageView& v, int n) {
        std::printf("zembrok: %s %s lies outside image %d (0..%d x 0..%d)\n", option,
                    format_position(x, y).c_str(), n, v.image.width - 1, v.image.height - 1);
        std::fflush(stdout);
        std::exit(2);
    };
    if (!request.point_given) return;
    if (!inside(state.view1, request.point_x, request.point_y))
        refuse("--point", request.point_x, request.point_y, state.view1, 1);
    if (request.partner_given && !inside(state.view2, request.partner_x, request.partner_y))
        refuse("--partner", request.partner_x, request.partner_y, state.view2, 2);
    set_point(state.view1, request.point_x, request.point_y);
    state.current = 1;
    state.point_chosen = true;
    if (!request.partner_given) return;
    set_point(state.view2, request.partner_x, request.partner_y);
    state.partner = true;
}

}  // namespace

int parse_options(const std::vector<std::string>& args, StartupRequest& request) {
    request = StartupRequest{};
    bool names_only = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (names_only || word.compare(0, 2, "--") != 0) {
            request.words.push_back(word);
            continue;
        }
        if (word == "--") {
            names_only = true;
            continue;
        }
        // --name=value, or --name value for the options that take one.
        const std::string::size_type equals = word.find('=');
        const std::string name = word.substr(0, equals);
        const bool inline_value = equals != std::string::npos;
        std::string value = inline_value ? word.substr(equals + 1) : std::string();
        const bool takes_value = name == "--origin" || name == "--matches" || name == "--mask" ||
                                 name == "--matches-order" || name == "--residuals" ||
                                 name == "--max-rms" || name == "--model" || name == "--images" ||
                                 name == "--report-format" || name == "--shard" ||
                                 name == "--point" || name == "--partner" ||
                                 name == "--orientation" || name == "--lens";
        if (takes_value && !inline_value) {
            if (i + 1 >= args.size()) {
                std::printf("zembrok: %s needs a value (zembrok --help lists the options)\n",
                            name.c_str());
                return 2;
            }
            value = args[++i];
        } else if (!takes_value && inline_value) {
            std::printf("zembrok: %s takes no value (zembrok --help lists the options)\n",
                        printable(name).c_str());
            return 2;
        }
        const bool names_a_file = name == "--matches" || name == "--mask" || name == "--residuals";
        if (names_a_file && value.empty()) {
            std::printf("zembrok: %s needs a file name, not an empty word\n", name.c_str());
            return 2;
        }
        if (name == "--help") {
            request.help = true;
        } else if (name == "--version") {
            request.version = true;
        } else if (name == "--transpose") {
            request.conventions.transpose = true;
        } else if (name == "--origin") {
            if (value == "0") {
                request.conventions.origin = 0.0;
            } else if (value == "0.5") {
                request.conventions.origin = 0.5;
            } else if (value == "1") {
                request.conventions.origin = 1.0;
            } else {
                std::printf("zembrok: --origin takes 0, 0.5 or 1, not \"%s\"\n",
                            printable(value).c_str());
                return 2;
            }
        } else if (name == "--matches") {
            if (!request.matches_path2.empty()) {
                std::printf(
                    "zembrok: --matches given three times: it names one file of matches, or two "
                    "of points (image 1, then image 2)\n");
                return 2;
            }
            (request.matches_path.empty() ? request.matches_path : request.matches_path2) = value;
        } else if (name == "--mask") {
            request.mask_path = value;
        } else if (name == "--matches-order") {
            if (!parse_matches_order(value, request.matches_order)) {
                std::printf(
                    "zembrok: --matches-order takes the file's columns in order, each of x1 y1 "
                    "x2 y2 once (x1y1x2y2, x2y2x1y1, y1x1y2x2, y2x2y1x1, ...), not \"%s\"\n",
                    printable(value).c_str());
                return 2;
            }
            request.matches_order_given = true;
        } else if (name == "--residuals") {
            request.residuals_path = value;
        } else if (name == "--max-rms") {
            double px = -1.0;
            if (!parse_pixels(value, px)) {
                std::printf("zembrok: --max-rms takes a number of pixels, not \"%s\"\n",
                            printable(value).c_str());
                return 2;
            }
            request.max_rms = px;
        } else if (name == "--lens") {
            if (value != "opencv" && value != "fisheye") {
                std::printf("zembrok: --lens takes opencv or fisheye, not \"%s\"\n",
                            printable(value).c_str());
                return 2;
            }
            request.matrix_options.fisheye = value == "fisheye";
        } else if (name == "--orientation") {
            if (value == "exif") {
                request.orientation = OrientationMode::exif;
            } else if (value == "stored") {
                request.orientation = OrientationMode::as_stored;
            } else {
                std::printf("zembrok: --orientation takes exif or stored, not \"%s\"\n",
                            printable(value).c_str());
                return 2;
            }
        } else if (name == "--invert-pose") {
            request.invert_pose = true;
        } else if (name == "--no-window") {
            request.no_window = true;
        } else if (name == "--undistort") {
            request.undistort = true;
        } else if (name == "--model" || name == "--images" || name == "--report" ||
                   name == "--report-format" || name == "--shard") {
            if (!parse_model_option(name, value, request)) return 2;
        } else if (name == "--point" || name == "--partner") {
            const bool point = name == "--point";
            if (!parse_position(value, point ? request.point_x : request.partner_x,
                                point ? request.point_y : request.partner_y)) {
                std::printf("zembrok: %s takes X,Y (image pixels, fractions allowed), not \"%s\"\n",
                            name.c_str(), printable(value).c_str());
                return 2;
            }
            (point ? request.point_given : request.partner_given) = true;
        } else {
            std::printf("zembrok: unknown option %s (zembrok --help lists the options)\n",
                        printable(name).c_str());
            return 2;
        }
    }
    if (request.partner_given && !request.point_given) {
        std::printf("zembrok: --partner needs --point (the point it is the partner of)\n");
        return 2;
    }
    if (request.help) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (request.version) {
        std::printf("zembrok %s\n", ZEMBROK_VERSION);
        return 0;
    }
    if (request.report && request.model_path.empty()) {
        std::printf("zembrok: --report needs --model DIR\n");
        return 2;
    }
    const auto needs = [](const char* option, const char* other) {
        std::printf("zembrok: %s needs %s (zembrok --help lists the options)\n", option, other);
        return 2;
    };
    if (request.report && !request.words.empty()) {
        std::printf(
            "zembrok: --report takes no image names (it reports every pair of the model), not "
            "\"%s\"\n",
            printable(request.words[0]).c_str());
        return 2;
    }
    if (!request.report) {
        if (request.shard_given) return needs("--shard", "--report");
        if (request.report_format_given) return needs("--report-format", "--report");
    }
    if (request.matches_path.empty()) {
        if (!request.mask_path.empty()) return needs("--mask", "--matches");
        // A model pair has its own matches.
        if (!request.residuals_path.empty() && request.model_path.empty())
            return needs("--residuals", "--matches (or --model)");
        if (request.max_rms >= 0.0) return needs("--max-rms", "--matches");
    }
    if (request.max_rms >= 0.0 && !request.no_window) return needs("--max-rms", "--no-window");
    for (size_t i = 0; i < request.words.size(); ++i) {
        if (i > 0) request.command_line += ' ';
        request.command_line += request.words[i];
    }
    return -1;
}

std::string describe_conventions(const MatrixConventions& c) {
    std::string text;
    if (c.transpose) text = "F transposed";
    if (c.origin != 0.0) {
        if (!text.empty()) text += ", ";
        text += c.origin == 0.5 ? "origin 0.5" : "origin 1";
    }
    return text;
}

FundamentalMatrix matrix_in_use(const FundamentalMatrix& read, const MatrixConventions& c) {
    const FundamentalMatrix converted = convert_origin(read, c.origin);
    if (!c.transpose) return converted;
    FundamentalMatrix transposed;
    TRANSPOSE_F(converted, transposed);
    return transposed;
}

SingularValues apply_conventions(ViewerState& state) {
    state.F = matrix_in_use(state.F_read, state.conventions);
    TRANSPOSE_F(state.F, state.FT);
    // A rejected matrix keeps this direction and takes the at-infinity road.
    state.view1.epipole_x = 1.0;
    state.view1.epipole_y = 0.0;
    state.view2.epipole_x = 1.0;
    state.view2.epipole_y = 0.0;
    SingularValues values1;
    SingularValues values2;
    state.view1.epipole_code =
        EPIPOLE(state.F, state.view1.epipole_x, state.view1.epipole_y, values1);
    state.view2.epipole_code =
        EPIPOLE(state.FT, state.view2.epipole_x, state.view2.epipole_y, values2);
    setup_line_grid(state);
    return state.view1.epipole_code == EPIPOLE_REJECTED ? values1 : values2;
}

std::string window_title(const ViewerState& state, const std::string& name) {
    // Titles reach terminals too (window lists, task bars that print them): no control bytes.
    std::string title = "image <" + printable(name) + ">";
    const std::string conventions = describe_conventions(state.conventions);
    std::string notes = conventions;
    if (state.lenses.undistorted) notes += notes.empty() ? "undistorted" : ", undistorted";
    if (!notes.empty()) title += " [" + notes + "]";
    return title;
}

int viewer_startup(const std::string& command_line, ViewerState& state) {
    StartupRequest request;
    std::vector<std::string> tokens;
    const int count = get_tokens(command_line, tokens);
    // An empty line (or one of blanks) is one empty word.
    const bool empty = count == 1 && tokens[1].empty();
    if (!empty) request.words.assign(tokens.begin() + 1, tokens.begin() + 1 + count);
    request.command_line = command_line;
    return viewer_startup(request, state);
}

int viewer_startup(const StartupRequest& request, ViewerState& state) {
    std::error_code unknown;
    state.start_directory = std::filesystem::current_path(unknown).string();
    ChosenFiles given;
    ChosenFiles paths;
    std::string configuration;
    ModelPairChoice model;
    const bool from_model = !request.model_path.empty();
    if (from_model) {
        if (!choose_model_pair(request, model)) std::exit(1);
        given = ChosenFiles{model.name1, model.folder, model.name2};
        paths = ChosenFiles{model.path1, model.folder, model.path2};
    } else if (!choose_files(request.words, request.command_line, given, paths, configuration)) {
        if (!request.no_window) show_help_and_exit();
        std::printf(
            "zembrok: no image1 matrix image2 on the command line or in zembrok.cfg (with "
            "--no-window no help picture is shown)\n");
        return 1;
    }
    // Named relative to where zembrok was started: as given, unless it moved elsewhere.
    const bool moved = !state.start_directory.empty() &&
                       std::filesystem::current_path(unknown) != state.start_directory;
    const auto from_start = [&](const std::string& m) {
        return m.empty() || m[0] == '/' || !moved ? m : state.start_directory + "/" + m;
    };
    MatchesInput matches_input;
    if (!request.matches_path.empty()) {
        matches_input.paths.push_back(from_start(request.matches_path));
        if (!request.matches_path2.empty())
            matches_input.paths.push_back(from_start(request.matches_path2));
        matches_input.mask_path = from_start(request.mask_path);
        matches_input.order = request.matches_order;
        matches_input.order_given = request.matches_order_given;
    }
    // Before the images and the matrix are read, and before anything is written: the
    // residuals file may replace no input.
    record_run_inputs(state.inputs, paths, configuration, from_model, matches_input);
    state.residuals_path = from_start(request.residuals_path);
    if (const InputFile* input = input_replaced_by(state.inputs, state.residuals_path)) {
        std::printf("%s\n", refusal_line("--residuals", request.residuals_path, *input).c_str());
        if (request.no_window) return 2;
        std::fflush(stdout);
        std::exit(2);
    }
    state.matrix_name = given.matrix;
    state.conventions = request.conventions;
    // Matches get colours of their own; the images then start above them.
    if (!request.matches_path.empty() || (from_model && !model.matches.empty()))
        use_match_colours();

    // Both images decode at once while the window system starts; their lines still come in
    // the order of a load one after the other.
    Decoding decoding1;
    Decoding decoding2;
    ImageLoadOptions load_options;
    load_options.orientation = request.orientation;
    // No image pixel may read as an overlay: raised while decoded where the decoder can.
    load_options.raise_below = static_cast<uint8_t>(first_image_grey());
    decoding1.start(paths.image1, load_options);
    decoding2.start(paths.image2, load_options);
    // Without windows nothing of the window system is started (nor heard from).
    if (!request.no_window) movie_start();
    const bool early = !request.no_window && open_windows_early(state, given, decoding1, decoding2);
    // Pairs that open as they always did show whole display buffers.
    decoding1.show(Showing::whole);
    decoding2.show(Showing::whole);
    bool images_ok = load_image(given.image1, decoding1, &decoding2, state.view1, 1, early);
    state.view1.slot = 0;

    const MatrixReading reading = read_matrix(paths.matrix, given, request.matrix_options, state);
    if (request.invert_pose) invert_pose(state);
    SVD_SETUP(3);
    const SingularValues values = apply_conventions(state);
    warn_far_from_rank_two(state, values);
    if (state.view1.epipole_code == EPIPOLE_REJECTED ||
        state.view2.epipole_code == EPIPOLE_REJECTED) {
        warn_no_epipole(given.matrix, values);
    }

    images_ok = load_image(given.image2, decoding2, nullptr, state.view2, 2, early) && images_ok;
    state.view2.slot = 1;
    std::printf("u2,v2=%d,%d\n", state.view2.cursor_x, state.view2.cursor_y);
    if (!images_ok) std::exit(1);
    // Whether the cameras fit the images, and what the lenses do, is known once both sizes
    // are.
    const int32_t w1 = state.view1.image.width, h1 = state.view1.image.height;
    const int32_t w2 = state.view2.image.width, h2 = state.view2.image.height;
    for (const std::string& line : camera_lines(reading, w1, h1, w2, h2))
        std::printf("%s\n", line.c_str());
    for (const std::string& line : lens_lines(reading, w1, h1, w2, h2))
        std::printf("%s\n", line.c_str());
    setup_lenses(state, reading.ok ? reading.lens1 : Lens(), reading.ok ? reading.lens2 : Lens(),
                 request.undistort, !request.no_window);

    try {
        state.logo.assign(LOGO_SIZE, 0);
    } catch (const std::bad_alloc&) {
        std::printf("ERROR mallocing decompressed image\n");
        std::exit(1);
    }
    rle_decompress(logo_rle, logo_rle_size, state.logo.data(), LOGO_SIZE);

    if (from_model && request.matches_path.empty())
        use_matches(state, std::move(model.matches), "the model " + model.folder);
    if (from_model) {
        ModelWalk& walk = state.walk;
        walk.active = true;
        walk.model = std::move(model.model);
        walk.lenses = std::move(model.lenses);
        walk.images_folder = model.images_folder;
        walk.model_matches = request.matches_path.empty();
        walk.shown[0] = walk.wanted[0] = model.image1;
        walk.shown[1] = walk.wanted[1] = model.image2;
        walk.match_point3d = std::move(model.match_point3d);
        walk.match_point2d = std::move(model.match_point2d);
    }
    if (!matches_input.paths.empty()) load_matches(state, matches_input);
    const bool written = write_residuals(state);
    if (request.no_window) return status_without_windows(state, request, written);
    if (early) {
        // The decoders reduced each picture for its planned layout; a picture of another
        // size than its header gave is laid out again (each touches only its own view, so the
        // second runs beside the first).
        const auto reduced_by_decoder = [](ImageView& view, std::vector<uint8_t>& base) {
            WindowPicture& w = view.window;
            if (base.size() != size_t(w.width) * size_t(w.view_height) ||
                w.map_x.source_size != view.display_width ||
                w.map_y.source_size != view.image.height)
                return false;
            w.base.swap(base);
            std::vector<uint8_t>().swap(base);
            return true;
        };
        const bool relayout1 =
            state.view1.window.scaled && !reduced_by_decoder(state.view1, decoding1.base);
        const bool relayout2 =
            state.view2.window.scaled && !reduced_by_decoder(state.view2, decoding2.base);
        const auto relayout = [](ImageView& view) {
            layout_window(view, view.window.width, view.window.height);
        };
        std::thread second;
        if (relayout2) {
            try {
                second = std::thread(relayout, std::ref(state.view2));
            } catch (const std::system_error&) {
            }
        }
        if (relayout1) relayout(state.view1);
        if (second.joinable()) {
            second.join();
        } else if (relayout2) {
            relayout(state.view2);
        }
        report_scaled_views(state);
    } else {
        open_windows(state, given);
        for (const OverlayColour& c : OVERLAY_COLOURS)
            if (c.index < first_image_grey())
                movie_set_palette_entry_all(c.index, c.red, c.green, c.blue);
    }

    state.grid_mode = false;
    state.point_chosen = false;
    state.current = 1;
    state.quit = false;
    state.first_grid_pass = true;
    state.selected_line = 0;
    place_given_points(request, state);
    return 0;
}

void trace_startup(const char* event) {
    static const bool on = [] {
        const char* v = std::getenv("ZEMBROK_TRACE_STARTUP");
        return v != nullptr && std::strcmp(v, "1") == 0;
    }();
    if (!on) return;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const long long us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    std::printf("startup-trace: %s at %lld.%06lld s\n", event, us / 1000000, us % 1000000);
    std::fflush(stdout);
}

int viewer_main(const std::string& command_line) {
    ViewerState state;
    viewer_startup(command_line, state);
    return run_frame_loop(state);
}

namespace {

// A report's run: --report among the options (not after --), and neither --help nor --version.
bool asks_for_report(const std::vector<std::string>& args) {
    bool report = false;
    for (const std::string& a : args) {
        if (a == "--") break;
        if (a == "--help" || a == "--version") return false;
        report = report || a == "--report" || a.rfind("--report=", 0) == 0;
    }
    return report;
}

// parse_options with what it prints sent to standard error.
int parse_options_to_stderr(const std::vector<std::string>& args, StartupRequest& request) {
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    if (saved < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        if (saved >= 0) close(saved);
        return parse_options(args, request);
    }
    const int status = parse_options(args, request);
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    return status;
}

}  // namespace

int viewer_main(const std::vector<std::string>& args) {
    StartupRequest request;
    // A report's standard output holds only the report: its option errors go to standard error.
    const int status = asks_for_report(args) ? parse_options_to_stderr(args, request)
                                             : parse_options(args, request);
    if (status >= 0) return status;
    if (request.report) return run_model_report(request);
    ViewerState state;
    const int started = viewer_startup(request, state);
    if (request.no_window) return started;
    return run_frame_loop(state);
}

}  // namespace zembrok
