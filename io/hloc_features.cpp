/*
 * Reads keypoints and matches from hloc's HDF5 files and turns a failure into one line of text in
 * error. The public readers wrap a work function, which does the HDF5 calls, and a parse function,
 * and give both to read_isolated. That takes the process-wide HDF5 lock and has run_read execute
 * the work, normally in a forked child. The result comes back as a flat run of bytes, so the parse
 * must take the fields in the order the work put them. With isolation off the same bytes are built
 * and parsed in this process, so both modes share one path.
 */
#include "io/hloc_features.h"

#include <fcntl.h>
#include <hdf5.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>

#include "io/input_file.h"
#include "raster/printable.h"

namespace zembrok {
namespace {

// HDF5 would allocate a whole chunk to read any part of it; chunks beyond this are refused.
constexpr uint64_t MOST_CHUNK_BYTES = uint64_t{64} << 20;
// Upper limit on the size of one stored element, checked on the file's type; the type in memory is
// chosen separately by the caller of read_all.
constexpr size_t MOST_ELEMENT_BYTES = 16;
// Applied to each dimension after the first, which has its own limit, most_rows. Together they
// bound the element count before read_all sizes a vector from it.
constexpr hsize_t MOST_COLUMNS = 64;

// One lock for the whole process, built on first use. read_isolated holds it for the full read,
// including the wait for the child, so reads from several threads run one after another.
std::mutex& hdf5_lock() {
    static std::mutex lock;
    return lock;
}

// Both settings are atomic because set_hdf5_reads_isolated does not take the HDF5 lock and may run
// while another thread is reading.
std::atomic<bool> isolated_reads{true};
std::atomic<int> child_seconds{HDF5_READ_SECONDS};

// --- Reading in a child process. The HDF5 library trusts the sizes a file states: a damaged
// file can make it fail an allocation and use the null pointer, or read past a buffer. Each
// read therefore runs in a forked child that sends its result back through a pipe; a child
// that dies, or takes longer than child_seconds, makes the file "damaged" and the caller
// carries on.
// What a child may allocate beyond what it inherits (its keypoints at their limit are 256 MB).
constexpr uint64_t CHILD_MEMORY = uint64_t{2} << 30;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers with these macros, Clang through __has_feature, so both are asked.
// The result only decides whether limit_child_memory sets a limit.
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

// The bytes a child sends: sizes and values in this process's own layout.
struct Payload {
    // Fields follow one another with no tags or padding between them; their order is the whole
    // format.
    std::string bytes;
    // Copies the raw object bytes, so T must be trivially copyable and hold no pointers. The
    // reader is the same program, so byte order and struct padding agree.
    template <class T>
    void put(const T& value) {
        bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    // A 64-bit element count, then the elements. Four doubles take 8 + 32 = 40 bytes; an empty
    // vector is just the count.
    template <class T>
    void put_all(const std::vector<T>& values) {
        put(static_cast<uint64_t>(values.size()));
        if (!values.empty())
            bytes.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
    }
    void put_text(const std::string& text) {
        put(static_cast<uint64_t>(text.size()));
        bytes += text;
    }
};

// Takes a payload apart in the order it was put together. It keeps a reference, so the string must
// outlive the reader. at never passes bytes.size(), which keeps the subtraction bytes.size() - at
// from wrapping.
struct PayloadReader {
    const std::string& bytes;
    size_t at = 0;
    template <class T>
    bool get(T& value) {
        if (bytes.size() - at < sizeof value) return false;
        std::memcpy(&value, bytes.data() + at, sizeof value);
        at += sizeof value;
        return true;
    }
    // The count is compared with the remaining bytes divided by the element size, because n *
    // sizeof(T) could overflow. With 32 bytes left and doubles, n may be at most 4. The check
    // comes before the resize, so a wrong count cannot cause a huge allocation.
    template <class T>
    bool get_all(std::vector<T>& values) {
        uint64_t n = 0;
        if (!get(n) || n > (bytes.size() - at) / sizeof(T)) return false;
        values.resize(static_cast<size_t>(n));
        if (n > 0) std::memcpy(values.data(), bytes.data() + at, values.size() * sizeof(T));
        at += values.size() * sizeof(T);
        return true;
    }
    // Counterpart of put_text: a byte count, then the characters, which may include zero bytes.
    bool get_text(std::string& text) {
        uint64_t n = 0;
        if (!get(n) || n > bytes.size() - at) return false;
        text.assign(bytes, at, static_cast<size_t>(n));
        at += static_cast<size_t>(n);
        return true;
    }
};

// A pipe may accept just part of the data, so the loop advances by what was taken. A write
// interrupted by a signal is repeated; size 0 succeeds without a call.
bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Only as much memory as a read can need beyond what the child shares with its parent. Read
// with plain system calls: another thread of the parent may have held a library's lock when
// the child was made.
void limit_child_memory() {
    // If the limit cannot be worked out, here or at the returns below, the child simply runs
    // without one.
    if (SANITIZED) return;  // the sanitizers reserve address space of their own
    const int fd = open("/proc/self/status", O_RDONLY);
    if (fd < 0) return;
    // Sits on the stack so that nothing is allocated; the last byte is kept for the terminator
    // that strstr and strtoull need.
    char text[4096];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return;
    text[n] = '\0';
    const char* field = std::strstr(text, "VmData:");
    if (!field) return;
    // The field is in kB, hence the 1024, and the 7 skips "VmData:". A child that inherits 500000
    // kB gets 512000000 + 2147483648 = 2659483648 bytes. Without the inherited part, a large
    // parent could leave its child unable to allocate at all.
    const rlim_t data = std::strtoull(field + 7, nullptr, 10) * 1024 + CHILD_MEMORY;
    const rlimit limit{data, data};
    setrlimit(RLIMIT_DATA, &limit);
}

// The size the child announced with its first 9 bytes (its verdict, then the size).
bool complete(const std::string& received) {
    // For a body of 40 bytes the full message is 49: one verdict byte, 8 bytes of size, then the
    // body. With fewer than 9 bytes the size is not known yet. The size is copied out with memcpy
    // because it starts at the unaligned offset 1.
    uint64_t announced = 0;
    if (received.size() < 9) return false;
    std::memcpy(&announced, received.data() + 1, sizeof announced);
    return received.size() - 9 >= announced;
}

// Reads what child sends on fd until all it announced is there or it has ended, and reaps it
// (status); false when the deadline passed first (the child is killed). The pipe's end alone
// does not tell: a child another thread forked meanwhile may hold it open.
bool receive(int fd, pid_t child, std::string& received, int& status) {
    const int seconds = child_seconds.load();
    // A steady clock, so that setting the system time neither shortens nor extends the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool reaped = false;
    char chunk[65536];
    while (!complete(received)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        // Waits at most 100 ms at a time, so that a child that ended is noticed even when the pipe
        // reports no end.
        const int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
        if (ready > 0) {
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n > 0) received.append(chunk, static_cast<size_t>(n));
            if (n > 0 || (n < 0 && errno == EINTR)) continue;
            if (n == 0) break;  // every writer has closed it
        }
        if (ready < 0 && errno != EINTR) break;
        // Nothing to read now: has the child ended? Then whatever it wrote has been read.
        if (ready == 0 && waitpid(child, &status, WNOHANG) == child) {
            // The status is now collected. Waiting again below would be wrong, since the process
            // number no longer belongs to this child.
            reaped = true;
            // The child may have written between the empty poll and its end, so the pipe is
            // drained once more, with a zero timeout because no more can come from it.
            pollfd q{fd, POLLIN, 0};
            while (!complete(received) && poll(&q, 1, 0) > 0) {
                const ssize_t n = read(fd, chunk, sizeof chunk);
                if (n <= 0) break;
                received.append(chunk, static_cast<size_t>(n));
            }
            break;
        }
    }
    // Passing the deadline alone is not enough: a full message or a child already reaped still
    // counts as in time.
    const bool late =
        !reaped && !complete(received) && std::chrono::steady_clock::now() >= deadline;
    if (late) kill(child, SIGKILL);
    // Collects the child, killed or not, so that no zombie stays behind; the loop repeats when a
    // signal interrupts the wait.
    while (!reaped && waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return !late;
}

// Runs work (which fills payload, or error) in a child process when reads are isolated,
// otherwise here. Called with the HDF5 lock held, so no other thread of this process is inside
// the library when the child is made.
bool run_read(const std::string& path, const std::function<bool(Payload&, std::string&)>& work,
              std::string& payload, std::string& error) {
    // Filled here when isolation is off. After a fork the child fills its own copy, and the
    // parent's stays empty.
    Payload here;
    if (!isolated_reads.load()) {
        const bool ok = work(here, error);
        payload = std::move(here.bytes);
        return ok;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        error = "cannot read " + printable(path) + ": " + std::strerror(errno);
        return false;
    }
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        error = "cannot read " + printable(path) + ": " + std::strerror(errno);
        return false;
    }
    if (child == 0) {
        // The child holds just the thread that called fork. Its changes to memory are not seen by
        // the parent, so its whole result has to go through the pipe.
        close(fds[0]);
        // The child's end is the line the caller prints, not a crash report on the terminal.
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) dup2(quiet, 2);
        // Handlers inherited from the parent would run in the child; with the defaults it dies of
        // the signal, which the parent can then name in its error line.
        for (const int s : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) signal(s, SIG_DFL);
        limit_child_memory();
        std::string why;
        const bool ok = work(here, why);
        const std::string& body = ok ? here.bytes : why;
        // On failure the body is the error text instead of the payload, under the same header.
        const uint64_t size = body.size();
        char head[9];
        head[0] = ok ? 1 : 0;
        std::memcpy(head + 1, &size, sizeof size);
        // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent,
        // which would otherwise print pending output twice. Status 3 tells the parent that the
        // message was not fully written.
        _exit(write_all(fds[1], head, sizeof head) && write_all(fds[1], body.data(), body.size())
                  ? 0
                  : 3);
    }
    // The parent must give up its own writing end, or the read in receive would not see the end of
    // the pipe when the child dies.
    close(fds[1]);
    std::string received;
    int status = 0;
    // The pipe is read before the child is waited for: a body larger than the pipe's buffer blocks
    // the child in write until the parent takes it out.
    const bool late = !receive(fds[0], child, received, status);
    close(fds[0]);
    uint64_t size = 0;
    if (received.size() >= 9) std::memcpy(&size, received.data() + 1, sizeof size);
    // A message counts only if the child exited with 0 and the length matches exactly. With an
    // announced size of 40, 49 received bytes pass and 45 do not.
    if (late || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || received.size() < 9 ||
        size != received.size() - 9) {
        // Lateness is tested first, since a child killed at the deadline would otherwise be
        // reported as failing with signal 9.
        error = printable(path) + " is damaged: the HDF5 library " +
                (late ? "was still reading it after " + std::to_string(child_seconds.load()) + " s"
                 : WIFSIGNALED(status)
                     ? "failed reading it (signal " + std::to_string(WTERMSIG(status)) + ")"
                     : std::string("failed reading it"));
        return false;
    }
    // Verdict 0 is an ordinary failure that the work itself described, such as a dataset that is
    // not there, so its text is passed on unchanged.
    if (received[0] != 1) {
        error = received.substr(9);
        return false;
    }
    payload = received.substr(9);
    return true;
}

// An HDF5 identifier closed with its own function when dropped.
class Handle {
  public:
    // Takes ownership of id. A negative id makes an empty handle, as the callers of open_file and
    // open_dataset use for their output argument.
    Handle(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
    ~Handle() { reset(); }
    // The source is set to -1, so that one owner closes the identifier.
    Handle(Handle&& other) noexcept : id_(other.id_), close_(other.close_) { other.id_ = -1; }
    Handle& operator=(Handle&& other) noexcept {
        // Moving a handle onto itself must not close it; otherwise the identifier held before is
        // released first.
        if (this != &other) {
            reset();
            id_ = other.id_;
            close_ = other.close_;
            other.id_ = -1;
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    hid_t get() const { return id_; }
    bool ok() const { return id_ >= 0; }
    // Can be called repeatedly, since the id becomes -1 after the first close.
    void reset() {
        if (id_ >= 0) close_(id_);
        id_ = -1;
    }

  private:
    hid_t id_;
    herr_t (*close_)(hid_t);
};

// The innermost description HDF5 left on the error stack of this thread, or "".
std::string hdf5_reason() {
    std::string reason;
    H5Ewalk2(
        H5E_DEFAULT, H5E_WALK_UPWARD,
        [](unsigned, const H5E_error2_t* e, void* out) -> herr_t {
            auto* text = static_cast<std::string*>(out);
            // The walk goes from the innermost error outwards, so the first description found is
            // kept and the later, more general ones are passed over.
            if (text->empty() && e && e->desc) *text = e->desc;
            return 0;
        },
        &reason);
    return printable(reason);
}

// Must run before the next HDF5 call, which may clear the error stack. With nothing on the stack
// the line is returned as it is.
std::string with_reason(const std::string& line) {
    const std::string reason = hdf5_reason();
    return reason.empty() ? line : line + " (" + reason + ")";
}

// An open file, or error set.
bool open_file(const std::string& path, Handle& file, std::string& error) {
    if (!input_file_exists(path, "an HDF5 file", error)) return false;
    Handle access(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
    if (!access.ok()) {
        error = with_reason("cannot read " + printable(path));
        return false;
    }
    // No lock: a matcher that has the file open for writing is neither stopped nor stops us.
#if H5_VERSION_GE(1, 10, 7)
    H5Pset_file_locking(access.get(), false, true);
#endif
    // Opened read-only. file is assigned after success, so a failed open leaves the caller's
    // handle as it was.
    Handle opened(H5Fopen(path.c_str(), H5F_ACC_RDONLY, access.get()), H5Fclose);
    if (!opened.ok()) {
        error = with_reason(printable(path) + " is not an HDF5 file that can be read");
        return false;
    }
    file = std::move(opened);
    return true;
}

// Splits at slashes and drops empty parts: "/db//1.jpg/" gives "db" and "1.jpg". The slash added
// to the input flushes the last part.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> out;
    std::string part;
    for (const char c : path + "/") {
        if (c != '/') {
            part += c;
        } else if (!part.empty()) {
            out.push_back(part);
            part.clear();
        }
    }
    return out;
}

// Inverse of components in absolute form: "db" and "1.jpg" give "/db/1.jpg", and no parts give an
// empty string.
std::string joined(const std::vector<std::string>& parts) {
    std::string path;
    for (const std::string& p : parts) path += "/" + p;
    return path;
}

// Whether the object at path exists, reached through hard or soft links inside the file only;
// 0 when it does not, -1 with why set when a step cannot be taken (a link out of the file, a
// step through something that is no group, a damaged file).
int reachable(hid_t file, const std::vector<std::string>& parts, std::string& why) {
    std::string path;
    for (const std::string& part : parts) {
        // Tests one step at a time, because H5Lexists fails rather than answering "no" when a
        // group before the last name is missing. For "/db/1.jpg/keypoints" it asks about "/db",
        // then "/db/1.jpg", then the full path.
        path += "/" + part;
        const htri_t there = H5Lexists(file, path.c_str(), H5P_DEFAULT);
        if (there == 0) return 0;
        H5L_info_t info{};
        if (there < 0 || H5Lget_info(file, path.c_str(), &info, H5P_DEFAULT) < 0) {
            why = with_reason(printable(path) + " cannot be reached");
            return -1;
        }
        if (info.type != H5L_TYPE_HARD && info.type != H5L_TYPE_SOFT) {
            why = printable(path) + " is a link to another file";
            return -1;
        }
    }
    return 1;
}

// The extents open_dataset found and their product: 500 x 2 gives a count of 1000 values, not
// rows.
struct Array {
    std::vector<hsize_t> dims;
    uint64_t count = 0;
};

// Opens the dataset at path and checks its class, rank and shape before anything is read:
// at most most_rows rows, and a few columns.
bool open_dataset(hid_t file, const std::string& file_name, const std::string& path,
                  H5T_class_t wanted, const char* kind, int rank, uint64_t most_rows, Handle& out,
                  Array& shape, std::string& error) {
    const std::string where = printable(file_name) + ": " + printable(path);
    Handle set(H5Dopen2(file, path.c_str(), H5P_DEFAULT), H5Dclose);
    if (!set.ok()) {
        error = with_reason(where + " is not a dataset");
        return false;
    }
    Handle type(H5Dget_type(set.get()), H5Tclose);
    const H5T_class_t found = type.ok() ? H5Tget_class(type.get()) : H5T_NO_CLASS;
    const size_t size = type.ok() ? H5Tget_size(type.get()) : 0;
    // The class must match and the element size lie between 1 and the limit. When the class is
    // right but the size is not, the message below adds the size.
    if (found != wanted || size == 0 || size > MOST_ELEMENT_BYTES) {
        error = where + " holds " +
                (found == H5T_FLOAT     ? "floats"
                 : found == H5T_INTEGER ? "integers"
                 : found == H5T_STRING  ? "strings"
                                        : "values of another type") +
                (found == wanted ? " of " + std::to_string(size) + " bytes" : "") + ", not " + kind;
        return false;
    }
    Handle space(H5Dget_space(set.get()), H5Sclose);
    // Scalar and null dataspaces become -1, so they fail the rank comparison and get their own
    // wording.
    const int dims = space.ok() && H5Sget_simple_extent_type(space.get()) == H5S_SIMPLE
                         ? H5Sget_simple_extent_ndims(space.get())
                         : -1;
    if (dims != rank) {
        error = where +
                (dims < 0 ? std::string(" is a single value or none")
                          : " has " + std::to_string(dims) + " dimensions") +
                ", not " + std::to_string(rank);
        return false;
    }
    // The rank is already confirmed, so a buffer of rank entries is exactly what the next call
    // fills.
    shape.dims.assign(static_cast<size_t>(rank), 0);
    H5Sget_simple_extent_dims(space.get(), shape.dims.data(), nullptr);
    if (shape.dims[0] > most_rows) {
        error = where + " has " + std::to_string(shape.dims[0]) + " rows, more than the " +
                std::to_string(most_rows) + " a reader accepts";
        return false;
    }
    shape.count = shape.dims[0];
    for (size_t d = 1; d < shape.dims.size(); ++d) {
        if (shape.dims[d] > MOST_COLUMNS) {
            error = where + " has " + std::to_string(shape.dims[d]) + " columns";
            return false;
        }
        shape.count *= shape.dims[d];
    }
    // Chunked storage needs its own check: a small dataset can still declare enormous chunks, and
    // reading one element brings in a whole chunk.
    Handle create(H5Dget_create_plist(set.get()), H5Pclose);
    if (create.ok() && H5Pget_layout(create.get()) == H5D_CHUNKED) {
        std::vector<hsize_t> chunk(static_cast<size_t>(rank), 0);
        // Multiplies element size and chunk extents, dividing before each product so it cannot
        // overflow. Elements of 4 bytes in chunks of 1024 x 2 give 4, 4096, then 8192 bytes. Once
        // past the limit the value stays at limit + 1.
        uint64_t bytes = size;
        if (H5Pget_chunk(create.get(), rank, chunk.data()) != rank) bytes = MOST_CHUNK_BYTES + 1;
        for (const hsize_t c : chunk)
            bytes = c != 0 && bytes > MOST_CHUNK_BYTES / c ? MOST_CHUNK_BYTES + 1 : bytes * c;
        if (bytes > MOST_CHUNK_BYTES) {
            error = where + " is stored in chunks larger than a reader accepts";
            return false;
        }
    }
    // Handed over after the last check, so out is unchanged on failure, while shape may already be
    // filled.
    out = std::move(set);
    return true;
}

// Reads the whole dataset, with HDF5 converting from the stored type to memory_type. That type
// must describe T, or H5Dread would write past the vector. count comes from open_dataset; a count
// of 0 succeeds without a read.
template <class T>
bool read_all(const Handle& set, hid_t memory_type, const std::string& file_name,
              const std::string& path, uint64_t count, std::vector<T>& values, std::string& error) {
    values.assign(static_cast<size_t>(count), T{});
    if (count == 0 ||
        H5Dread(set.get(), memory_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) >= 0)
        return true;
    error = with_reason("cannot read " + printable(file_name) + ": " + printable(path));
    values.clear();
    return false;
}

// Needs the HDF5 lock held. The image name is split at its slashes, so "db/1.jpg" is looked up as
// "/db/1.jpg/keypoints". On success xy holds x and y in turn, two values per row.
bool keypoints_locked(const std::string& path, const std::string& image, std::vector<double>& xy,
                      std::string& error) {
    xy.clear();
    Handle file(-1, H5Fclose);
    if (!open_file(path, file, error)) return false;
    std::vector<std::string> parts = components(image);
    parts.push_back("keypoints");
    const std::string dataset = joined(parts);
    std::string why;
    const int there = reachable(file.get(), parts, why);
    if (there <= 0) {
        error = there < 0 ? printable(path) + ": " + why
                          : printable(path) + " has no keypoints for " + printable(image) +
                                " (no " + printable(dataset) + ")";
        return false;
    }
    Handle set(-1, H5Dclose);
    Array shape;
    if (!open_dataset(file.get(), path, dataset, H5T_FLOAT, "floats", 2, MOST_KEYPOINTS, set, shape,
                      error))
        return false;
    // Checked before the read, since callers take xy as pairs; three columns would otherwise shift
    // the coordinates of later rows.
    if (shape.dims[1] != 2) {
        error = printable(path) + ": " + printable(dataset) + " is " +
                std::to_string(shape.dims[0]) + " x " + std::to_string(shape.dims[1]) +
                ", not N x 2";
        return false;
    }
    return read_all(set, H5T_NATIVE_DOUBLE, path, dataset, shape.count, xy, error);
}

// Needs the HDF5 lock held. Finds the pair's group, reads matches0 and, if present, the scores,
// then keeps the matches that pass min_score. After a failure out may be partly filled;
// read_hloc_matches clears its result for that reason.
bool matches_locked(const std::string& path, const std::string& image1, const std::string& image2,
                    double min_score, HlocMatches& out, std::string& error) {
    out = HlocMatches{};
    Handle file(-1, H5Fclose);
    if (!open_file(path, file, error)) return false;
    // hloc's own order of looking (find_pair).
    struct Candidate {
        std::vector<std::string> parts;
        bool reversed;
    };
    // Slashes inside an image name become dashes, so that the name is a single group: "db/1.jpg"
    // becomes "db-1.jpg". Keypoints are looked up with the slashes kept.
    const auto dashed = [](std::string name) {
        for (char& c : name)
            if (c == '/') c = '-';
        return name;
    };
    const std::string a = dashed(image1), b = dashed(image2);
    // For images a and b the groups tried are "/a/b", "/b/a", "/a_b" and "/b_a". The second and
    // fourth hold the pair the other way round, which reversed records.
    const Candidate candidates[] = {
        {{a, b}, false}, {{b, a}, true}, {{a + "_" + b}, false}, {{b + "_" + a}, true}};
    const Candidate* found = nullptr;
    for (const Candidate& c : candidates) {
        std::string why;
        const int there = reachable(file.get(), c.parts, why);
        // A path that cannot be followed ends the search, instead of being taken for a missing
        // pair.
        if (there < 0) {
            error = printable(path) + ": " + why;
            return false;
        }
        if (there > 0) {
            found = &c;
            break;
        }
    }
    if (!found) {
        error = printable(path) + " has no matches for " + printable(image1) + " & " +
                printable(image2) + " (no group " + printable(joined(candidates[0].parts)) + ", " +
                printable(joined(candidates[1].parts)) + ", " +
                printable(joined(candidates[2].parts)) + " or " +
                printable(joined(candidates[3].parts)) + ")";
        return false;
    }
    out.group = joined(found->parts);
    out.reversed = found->reversed;
    const std::string matches_path = out.group + "/matches0";
    const std::string scores_path = out.group + "/matching_scores0";
    std::vector<std::string> parts = found->parts;
    parts.push_back("matches0");
    std::string why;
    int there = reachable(file.get(), parts, why);
    if (there <= 0) {
        error = printable(path) + ": " +
                (there < 0 ? why : "the pair's group " + printable(out.group) + " has no matches0");
        return false;
    }
    Handle set(-1, H5Dclose);
    Array shape;
    if (!open_dataset(file.get(), path, matches_path, H5T_INTEGER, "integers", 1, MOST_KEYPOINTS,
                      set, shape, error))
        return false;
    std::vector<int64_t> matches0;
    if (!read_all(set, H5T_NATIVE_INT64, path, matches_path, shape.count, matches0, error))
        return false;
    // The length of matches0, unmatched entries included. pair_locked compares it with the
    // keypoint count of the image the group names first.
    out.entries = shape.count;
    // Replaces the last part, so the same group is asked for its scores.
    parts.back() = "matching_scores0";
    there = reachable(file.get(), parts, why);
    if (there < 0) {
        error = printable(path) + ": " + why;
        return false;
    }
    // Stays empty when the group has no scores; the loop below uses that as the sign that there is
    // nothing to filter by or copy.
    std::vector<float> scores;
    if (there > 0) {
        Handle score_set(-1, H5Dclose);
        Array score_shape;
        if (!open_dataset(file.get(), path, scores_path, H5T_FLOAT, "floats", 1, MOST_KEYPOINTS,
                          score_set, score_shape, error) ||
            !read_all(score_set, H5T_NATIVE_FLOAT, path, scores_path, score_shape.count, scores,
                      error))
            return false;
        // Scores are looked up by the index into matches0, so the lengths must agree or scores[i]
        // could run past the end.
        if (score_shape.count != shape.count) {
            error = printable(path) + ": " + printable(scores_path) + " has " +
                    std::to_string(score_shape.count) + " entries, matches0 " +
                    std::to_string(shape.count);
            return false;
        }
    } else if (min_score != NO_MIN_SCORE) {
        // Missing scores matter just when a minimum was asked for: keeping everything would
        // silently ignore it.
        error = printable(path) + ": the pair's group " + printable(out.group) +
                " has no matching_scores0 to keep the matches scoring at least " +
                std::to_string(min_score) + " by";
        return false;
    }
    // The position i is a keypoint of the image the group names first, and the value stored there
    // is its partner in the other image, or -1 for none.
    for (size_t i = 0; i < matches0.size(); ++i) {
        const int64_t partner = matches0[i];
        if (partner == -1) continue;
        // Tested before the cast below, which would wrap a negative or too large value into a
        // plausible index.
        if (partner < 0 || partner > std::numeric_limits<uint32_t>::max()) {
            error = printable(path) + ": " + printable(matches_path) + " entry " +
                    std::to_string(i) + " is " + std::to_string(partner) +
                    ", neither a keypoint index nor -1";
            out.indices.clear();
            out.scores.clear();
            return false;
        }
        // Written as "not at least", so that a NaN score is dropped and counted too.
        if (!scores.empty() && min_score != NO_MIN_SCORE && !(scores[i] >= min_score)) {
            ++out.below_min_score;
            continue;
        }
        const uint32_t own = static_cast<uint32_t>(i), other = static_cast<uint32_t>(partner);
        // Puts the pair back into the caller's order. If matches0[5] is 9, the match is 5, 9 for a
        // group in the caller's order and 9, 5 for a reversed one.
        out.indices.push_back(out.reversed ? KeypointMatch{other, own} : KeypointMatch{own, other});
        // Added together with the index pair, so scores is either empty or parallel to indices.
        if (!scores.empty()) out.scores.push_back(scores[i]);
    }
    return true;
}

// A read under the HDF5 lock, in a child process when reads are isolated: work writes its
// result into the payload, parse reads it back; what is the line's word for it.
template <class Work, class Parse>
bool read_isolated(const std::string& path, const char* what, Work work, Parse parse,
                   std::string& error) {
    // Held until the payload is parsed, and so across the fork, as run_read requires.
    std::lock_guard<std::mutex> hold(hdf5_lock());
    // The work may run in a child, where captured variables are copies. It must therefore return
    // results through its two arguments and not by writing to the caller's objects.
    const auto quiet_work = [&](Payload& to, std::string& why) {
        // Turns off HDF5's automatic error printing; the stack itself is still kept, and
        // with_reason takes the text from it.
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
        return work(to, why);
    };
    std::string payload;
    if (!run_read(path, quiet_work, payload, error)) return false;
    PayloadReader in{payload};
    // The message arrived whole, yet the parse can still refuse it, when a field runs past the end
    // or a check on the result fails.
    if (parse(in)) return true;
    error = printable(path) + " is damaged: its " + what + " came back cut short";
    return false;
}

// Needs the HDF5 lock held. Reads the matches first, then both keypoint sets, and stops at the
// first failure with its error.
bool pair_locked(const std::string& features, const std::string& matches, const std::string& image1,
                 const std::string& image2, double min_score, KeypointMatches& out,
                 std::string& error) {
    HlocMatches found;
    std::vector<double> xy1, xy2;
    if (!matches_locked(matches, image1, image2, min_score, found, error) ||
        !keypoints_locked(features, image1, xy1, error) ||
        !keypoints_locked(features, image2, xy2, error))
        return false;
    // matches0 has one entry per keypoint of the group's first image, which is image2 for a
    // reversed group. With 1000 values in xy2 that image has 500 keypoints, so matches0 must have
    // 500 entries.
    const std::string& first = found.reversed ? image2 : image1;
    const size_t first_keypoints = (found.reversed ? xy2 : xy1).size() / 2;
    if (found.entries != first_keypoints) {
        error = printable(matches) + ": " + printable(found.group) + "/matches0 has " +
                std::to_string(found.entries) + " entries, but " + printable(first) + " has " +
                std::to_string(first_keypoints) + " keypoints in " + printable(features);
        return false;
    }
    std::string reason;
    // found.indices is already in image1, image2 order, so the coordinates are passed in that
    // order whether or not the group was reversed.
    if (!join_keypoints(xy1, xy2, found.indices, out.matches, reason, printable(image1),
                        printable(image2))) {
        error = printable(matches) + ": " + printable(found.group) + ": " + reason + " in " +
                printable(features);
        return false;
    }
    // Moved after the join, which still needs the indices.
    out.indices = std::move(found.indices);
    out.scores = std::move(found.scores);
    return true;
}

}  // namespace

// Joins two image names into the group path of a pair. The separator sits at index name0.size()
// and is the one slash left alone: "db/1.jpg" and "q/2.jpg" give "db-1.jpg/q-2.jpg", or
// "db-1.jpg_q-2.jpg" in the old scheme.
std::string hloc_pair_name(const std::string& name0, const std::string& name1, bool old_scheme) {
    std::string out = name0 + (old_scheme ? "_" : "/") + name1;
    for (size_t i = 0; i < out.size(); ++i)
        if (out[i] == '/' && i != name0.size()) out[i] = '-';
    return out;
}

// Applies to the whole process. Limits below one second are raised to 1, since a deadline of 0
// would make a read late before it began.
void set_hdf5_reads_isolated(bool isolated, int seconds) {
    isolated_reads = isolated;
    child_seconds = std::max(1, seconds);
}

bool read_hloc_keypoints(const std::string& path, const std::string& image, std::vector<double>& xy,
                         std::string& error) {
    const auto work = [&](Payload& to, std::string& why) {
        std::vector<double> values;
        if (!keypoints_locked(path, image, values, why)) return false;
        to.put_all(values);
        return true;
    };
    // Checks again that the values form pairs, because callers divide the size by two.
    const auto parse = [&](PayloadReader& in) { return in.get_all(xy) && xy.size() % 2 == 0; };
    if (read_isolated(path, "keypoints", work, parse, error)) return true;
    // A parse that failed midway may have left values behind, so a failure returns an empty
    // vector.
    xy.clear();
    return false;
}

bool read_hloc_matches(const std::string& path, const std::string& image1,
                       const std::string& image2, double min_score, HlocMatches& out,
                       std::string& error) {
    const auto work = [&](Payload& to, std::string& why) {
        HlocMatches m;
        if (!matches_locked(path, image1, image2, min_score, m, why)) return false;
        // These puts and the gets in parse must stay in the same order and with the same types: a
        // field changed on one side shifts the ones after it.
        to.put_text(m.group);
        to.put(m.reversed);
        to.put(static_cast<uint64_t>(m.below_min_score));
        to.put(m.entries);
        to.put_all(m.indices);
        to.put_all(m.scores);
        return true;
    };
    // Travels as 64 bits and is converted after the read succeeds, so parse needs a variable of
    // exactly the size that was sent.
    uint64_t below = 0;
    const auto parse = [&](PayloadReader& in) {
        return in.get_text(out.group) && in.get(out.reversed) && in.get(below) &&
               in.get(out.entries) && in.get_all(out.indices) && in.get_all(out.scores);
    };
    out = HlocMatches{};
    if (read_isolated(path, "matches", work, parse, error)) {
        out.below_min_score = static_cast<size_t>(below);
        return true;
    }
    // Clears whatever parse had filled in before it failed.
    out = HlocMatches{};
    return false;
}

bool read_hloc_pair(const std::string& features, const std::string& matches,
                    const std::string& image1, const std::string& image2, double min_score,
                    KeypointMatches& out, std::string& error) {
    // One child for the three reads.
    const auto work = [&](Payload& to, std::string& why) {
        // A local result: the out of this function would be just a copy inside a child.
        KeypointMatches m;
        if (!pair_locked(features, matches, image1, image2, min_score, m, why)) return false;
        to.put_all(m.indices);
        to.put_all(m.matches);
        to.put_all(m.scores);
        return true;
    };
    // Indices and matches must be equally long, as they describe the same pairs. Scores are left
    // out of the comparison because they may be absent.
    const auto parse = [&](PayloadReader& in) {
        return in.get_all(out.indices) && in.get_all(out.matches) && in.get_all(out.scores) &&
               out.indices.size() == out.matches.size();
    };
    // The matches path is the one named if the child fails or its data comes back short, although
    // the feature file is read in the same child.
    if (read_isolated(matches, "matches", work, parse, error)) return true;
    out = KeypointMatches{};
    return false;
}

}  // namespace zembrok
