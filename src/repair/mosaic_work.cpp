/*
 * Keeps what each stage of a mosaic's repair hands to the next as files of a work folder, and
 * reads it back checked. Writer builds a payload, work_file_bytes frames it with a kind, the
 * plan's identity and a checksum, and AtomicFile publishes it; read_file checks and removes the
 * frame, and Reader takes the fields back. Fields carry no tags, so whatever writes them and
 * whatever reads them must agree on their order. The plan comes first: its encoded fields give the
 * identity that every later file carries, and a file with another identity is refused.
 */
#include "mosaic_work.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "atomic_file.h"
#include "errors.h"

namespace karven::fill {
namespace {

// "KARVENWK", the format's version, the kind of file, the plan's identity, the payload's length,
// the payload, and a checksum of all that comes before it.
constexpr char magic[8] = {'K', 'A', 'R', 'V', 'E', 'N', 'W', 'K'};
// read_file refuses any other number before it looks at the payload. Nothing in a payload tells
// one field from the next, so a change to the order or width of the fields calls for a new number
// here.
constexpr std::uint32_t format_version = 6;
// The magic, the version, the kind, the plan's identity and the payload's length: 32 bytes. The
// checksum after the payload is not counted, so the smallest file, with an empty payload, has 40.
constexpr std::size_t header_size = 8 + 4 + 4 + 8 + 8;

// FNV-1a over 64 bits.
// FNV-1a over the bytes taken eight at a time (a word, little-endian), the last few alone: a tile's
// output of hundreds of megabytes is summed at the pace it is read. The same value whatever
// pieces the bytes come in.
class Checksum {
public:
    // Bytes that do not fill a word wait in pending_ for the next call. Adding 5 bytes and then 6
    // mixes one word, the 5 held with the first 3 of the new ones, and holds the last 3, just as
    // adding 11 at once does.
    void add(const char *data, std::size_t size)
    {
        std::size_t k = 0;
        while (held_ > 0 && held_ < 8 && k < size)
            pending_[held_++] = data[k++];
        // When the new bytes are too few to fill the held word, k has reached size with held_
        // still below 8, so neither loop below runs and the bytes keep their order.
        if (held_ == 8) {
            mix(word_at(pending_));
            held_ = 0;
        }
        for (; k + 8 <= size; k += 8)
            mix(word_at(data + k));
        // At most 7 bytes are left, and held_ is 0 whenever there are some, so pending_ cannot
        // overflow.
        while (k < size)
            pending_[held_++] = data[k++];
    }
    // Works on a copy of the state, so more bytes may be added after a value is taken. The 0 to 7
    // bytes held are mixed in one by one.
    std::uint64_t value() const
    {
        std::uint64_t v = value_;
        for (std::size_t k = 0; k < held_; k++)
            v = (v ^ static_cast<unsigned char>(pending_[k])) * prime;
        return v;
    }

private:
    static constexpr std::uint64_t prime = 0x100000001b3ull;
    // Built from the last byte down, so that p[0] ends up lowest whatever the host's own byte
    // order: 01 02 and six zero bytes give 513. The cast to unsigned char keeps a byte of 80 or
    // above (hex) from spreading its sign over the higher bits.
    static std::uint64_t word_at(const char *p)
    {
        std::uint64_t w = 0;
        for (int b = 7; b >= 0; b--)
            w = (w << 8) | static_cast<unsigned char>(p[b]);
        return w;
    }
    // The product wraps modulo 2^64, which is defined for unsigned numbers and is part of the sum.
    void mix(std::uint64_t word) { value_ = (value_ ^ word) * prime; }

    std::uint64_t value_ = 0xcbf29ce484222325ull;
    char pending_[8] = {};
    // Between calls 0 to 7: a full word is mixed at once.
    std::size_t held_ = 0;
};

std::uint64_t checksum_of(const std::string &bytes)
{
    Checksum c;
    c.add(bytes.data(), bytes.size());
    return c.value();
}

// Values in a fixed order, little-endian, doubles as their bits.
class Writer {
public:
    // The lowest byte goes first: 258 is written as 02 01 and six zero bytes.
    void u64(std::uint64_t v)
    {
        for (int k = 0; k < 8; k++)
            bytes_ += static_cast<char>(v >> (8 * k));
    }
    // The conversion keeps the bits, so -1 becomes eight bytes of ff and Reader::i64 gives -1
    // back. Plain ints go this way too, at eight bytes each.
    void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
    void u8(std::uint8_t v) { bytes_ += static_cast<char>(v); }
    void flag(bool v) { u8(v ? 1 : 0); }
    // Taking the bits rather than a decimal text brings infinities and a negative zero back
    // exactly as they were.
    void real(double v) { u64(std::bit_cast<std::uint64_t>(v)); }
    void text(const std::string &v)
    {
        u64(v.size());
        bytes_ += v;
    }
    // The count goes first, for Reader::list to know how many items to ask for; an empty list is
    // eight zero bytes.
    template <class T, class Put>
    void list(const std::vector<T> &items, Put &&put)
    {
        u64(items.size());
        for (const T &item : items)
            put(item);
    }
    void reals(const std::vector<double> &v)
    {
        list(v, [&](double x) { real(x); });
    }

    const std::string &bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// Takes values back in the order Writer put them, moving at_ on with each. What does not fit
// throws WorkError naming the file, through damaged(). It holds a reference to the bytes, not a
// copy, so the string must outlive the reader.
class Reader {
public:
    Reader(const std::string &bytes, std::string file) : bytes_(bytes), file_(std::move(file)) {}

    std::uint64_t u64()
    {
        need(8);
        std::uint64_t v = 0;
        for (int k = 0; k < 8; k++)
            v |= std::uint64_t{static_cast<unsigned char>(bytes_[at_ + static_cast<std::size_t>(k)])} << (8 * k);
        at_ += 8;
        return v;
    }
    std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
    // Ints are stored in 64 bits. One that int cannot hold is refused rather than cut down to a
    // wrong value: 2^32 + 5 would otherwise come out as 5.
    int i32()
    {
        const std::int64_t v = i64();
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
            damaged("a number out of range");
        return static_cast<int>(v);
    }
    std::uint8_t u8()
    {
        need(1);
        return static_cast<std::uint8_t>(bytes_[at_++]);
    }
    // Only 0 and 1 pass; any other byte is taken as damage, not as true.
    bool flag() { return below(2) == 1; }
    // A value of an enumeration of `count` values.
    std::uint8_t below(std::uint8_t count)
    {
        const std::uint8_t v = u8();
        if (v >= count)
            damaged("a value out of range");
        return v;
    }
    double real() { return std::bit_cast<double>(u64()); }
    std::string text()
    {
        const std::size_t n = count(1);
        std::string v = bytes_.substr(at_, n);
        at_ += n;
        return v;
    }
    // A count of items of at least `each` bytes, which the bytes left must hold.
    std::size_t count(std::size_t each)
    {
        const std::uint64_t n = u64();
        // Dividing the bytes left, instead of multiplying n, cannot overflow, and a damaged count
        // is refused before memory is taken for it. With 40 bytes left and items of at least 17, a
        // count of 2 passes and 3 does not.
        if (n > (bytes_.size() - at_) / each)
            damaged("a count beyond its end");
        return static_cast<std::size_t>(n);
    }
    template <class Get>
    auto list(std::size_t each, Get &&get)
    {
        // The vector is sized first, so the items need a default value, and get() then fills them
        // in order. `each` is only the least an item can take: a longer one, such as a text, is
        // checked again as it is read.
        std::vector<decltype(get())> items(count(each));
        for (auto &item : items)
            item = get();
        return items;
    }
    std::vector<double> reals()
    {
        return list(8, [&] { return real(); });
    }
    // To be called after the last field. Bytes left over show that the writer and the reader do
    // not agree on the fields.
    void end()
    {
        if (at_ != bytes_.size())
            damaged("bytes after its end");
    }

    [[noreturn]] void damaged(const std::string &what) const
    {
        throw WorkError(file_ + ": damaged (" + what + "): run the stage that makes it again");
    }

private:
    // at_ moves on only after this check or the one in count(), so it never passes the end and the
    // subtraction cannot wrap round.
    void need(std::size_t n)
    {
        if (bytes_.size() - at_ < n)
            damaged("cut short");
    }

    const std::string &bytes_;
    std::string file_;
    std::size_t at_ = 0;
};

// `missing` is set, and the result empty, only when open finds nothing at `path`. Every other
// failure throws, so that a file that cannot be read is not taken for a stage that has not run.
std::string read_bytes(const std::string &path, bool &missing)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    missing = fd < 0 && errno == ENOENT;
    if (fd < 0) {
        if (missing)
            return {};
        throw WorkError(path + ": cannot be read: " + std::strerror(errno));
    }
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal that interrupts the read is no failure: the read is made again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Kept before the close, which may set errno anew.
            const int error = errno;
            ::close(fd);
            throw WorkError(path + ": cannot be read: " + std::strerror(error));
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

} // namespace

// Exactly four characters of `kind` are taken, with no terminator, so it must have at least four.
std::string work_file_bytes(const char kind[4], std::uint64_t plan, const std::string &payload)
{
    Writer header;
    std::string bytes(magic, sizeof magic);
    // Written as eight bytes, of which the first four are kept: little-endian, they hold the whole
    // of a 32-bit number.
    header.u64(format_version);
    bytes += header.bytes().substr(0, 4);
    bytes.append(kind, 4);
    Writer rest;
    rest.u64(plan);
    rest.u64(payload.size());
    bytes += rest.bytes();
    bytes += payload;
    // Taken over the header as well, so that a changed kind or identity is found as surely as a
    // changed payload.
    Writer sum;
    sum.u64(checksum_of(bytes));
    return bytes + sum.bytes();
}

namespace {

// Replace::yes lets a stage that runs again put its new file over the earlier one. An OutputError
// is turned into a WorkError, so callers meet one type of error for both writing and reading these
// files.
void write_file(const std::string &path, const char kind[4], std::uint64_t plan, const std::string &payload,
                Durability durability)
{
    const std::string bytes = work_file_bytes(kind, plan, payload);
    try {
        AtomicFile file(path, Replace::yes, durability);
        file.write(bytes.data(), bytes.size());
        file.publish();
    } catch (const OutputError &e) {
        throw WorkError(e.what());
    }
}

// The payload of a file of `kind`, or none where no file stands. `plan`: the identity it must
// carry, or none for the plan itself.
std::optional<std::string> read_file(const std::string &path, const char kind[4], std::optional<std::uint64_t> plan)
{
    bool missing = false;
    const std::string bytes = read_bytes(path, missing);
    if (missing)
        return std::nullopt;
    const Reader check(bytes, path);
    // The length comes first, as every subtraction below counts on at least 40 bytes.
    if (bytes.size() < header_size + 8 || bytes.compare(0, 8, magic, 8) != 0)
        check.damaged(bytes.size() < header_size + 8 ? "cut short" : "not a work file of karven-fill");
    Reader r(bytes, path);
    r.u64(); // the magic
    // One little-endian word holds both: the version is its low half, and the kind its high half,
    // which is compared below as the four bytes at offset 12. The version is looked at before the
    // rest, so that a file in another format is reported as that and not as damaged.
    const std::uint64_t version_and_kind = r.u64();
    if ((version_and_kind & 0xffffffffu) != format_version)
        throw WorkError(path + ": written by another version of karven-fill (format " +
                        std::to_string(version_and_kind & 0xffffffffu) + "): run its stage again");
    if (bytes.compare(12, 4, kind, 4) != 0)
        check.damaged("not the file its name says");
    const std::uint64_t its_plan = r.u64();
    const std::uint64_t size = r.u64();
    // What is left after 32 bytes of header and 8 of checksum must be the payload: a file of 100
    // bytes has to state 60.
    if (size != bytes.size() - header_size - 8)
        check.damaged("cut short");
    if (checksum_of(bytes.substr(0, bytes.size() - 8)) != Reader(bytes.substr(bytes.size() - 8), path).u64())
        check.damaged("its checksum does not match");
    // Looked at only once the checksum matches, so that a damaged identity is not reported as
    // another plan's.
    if (plan && its_plan != *plan)
        throw WorkError(path + ": left by another plan: run its stage again");
    return bytes.substr(header_size, static_cast<std::size_t>(size));
}

// Written once for every field of a RepairJob: a field added to it is added here.
void put_job(Writer &w, const RepairJob &j)
{
    w.text(j.input);
    w.u8(static_cast<std::uint8_t>(j.input_format));
    w.i64(j.input_unit);
    w.i64(j.band);
    w.list(j.open_options, [&](const std::string &o) { w.text(o); });
    // An optional is written as a flag and then a value, zero or empty when there is none. The
    // same job thus gives the same bytes each time, which the plan's identity rests on.
    w.flag(j.input_nodata.has_value());
    w.real(j.input_nodata.value_or(0.0));
    w.text(j.output);
    w.u8(static_cast<std::uint8_t>(j.output_format));
    w.i64(j.output_unit);
    w.text(j.output_driver);
    w.flag(j.output_type.has_value());
    w.text(j.output_type.value_or(""));
    w.list(j.creation_options, [&](const std::string &o) { w.text(o); });
    w.flag(j.output_nodata.has_value());
    w.real(j.output_nodata.value_or(0.0));
    w.flag(j.keep_edge_voids);
    for (const std::optional<std::int64_t> *keep : {&j.max_distance, &j.max_void}) {
        w.flag(keep->has_value());
        w.i64(keep->value_or(0));
    }
    w.flag(j.preview);
    w.real(j.preview_z);
    w.i64(j.preview_size);
    w.u8(static_cast<std::uint8_t>(j.pits));
    w.real(j.pit_level);
    w.flag(j.pits_by_default);
    w.u8(static_cast<std::uint8_t>(j.method));
    w.flag(j.pixel_size.has_value());
    w.real(j.pixel_size.value_or(0.0));
    w.flag(j.corner.has_value());
    w.real(j.corner.value_or(Corner{}).x);
    w.real(j.corner.value_or(Corner{}).y);
    w.u8(static_cast<std::uint8_t>(j.replace));
    w.list(j.gdal_sidecars, [&](const std::string &s) { w.text(s); });
}

// Takes the fields in put_job's order. The value after a flag is read in either case, to get past
// it, and kept only when the flag is set. The numbers given to below() are the sizes of the
// enumerations: a value added to one needs a higher number here, or a file that uses it is refused
// as damaged.
RepairJob get_job(Reader &r)
{
    RepairJob j;
    j.input = r.text();
    j.input_format = static_cast<DemFormat>(r.below(4));
    j.input_unit = r.i32();
    j.band = r.i32();
    // A text takes at least the 8 bytes of its length, hence the least size given here and for the
    // other lists of texts.
    j.open_options = r.list(8, [&] { return r.text(); });
    const bool input_nodata = r.flag();
    const double input_value = r.real();
    if (input_nodata)
        j.input_nodata = input_value;
    j.output = r.text();
    j.output_format = static_cast<DemFormat>(r.below(4));
    j.output_unit = r.i32();
    j.output_driver = r.text();
    const bool typed = r.flag();
    const std::string type = r.text();
    if (typed)
        j.output_type = type;
    j.creation_options = r.list(8, [&] { return r.text(); });
    const bool output_nodata = r.flag();
    const double output_value = r.real();
    if (output_nodata)
        j.output_nodata = output_value;
    j.keep_edge_voids = r.flag();
    for (std::optional<std::int64_t> *keep : {&j.max_distance, &j.max_void}) {
        const bool given = r.flag();
        const std::int64_t value = r.i64();
        if (given)
            *keep = value;
    }
    j.preview = r.flag();
    j.preview_z = r.real();
    j.preview_size = r.i32();
    j.pits = static_cast<PitRule>(r.below(4));
    j.pit_level = r.real();
    j.pits_by_default = r.flag();
    j.method = static_cast<FillMethod>(r.below(3));
    const bool sized = r.flag();
    const double size = r.real();
    if (sized)
        j.pixel_size = size;
    const bool cornered = r.flag();
    // Items within braces are evaluated from left to right, so x is read before y; the arguments
    // of an ordinary call would have no such order.
    const Corner corner{r.real(), r.real()};
    if (cornered)
        j.corner = corner;
    j.replace = static_cast<Replace>(r.below(2));
    j.gdal_sidecars = r.list(8, [&] { return r.text(); });
    return j;
}

// The bytes that stand for the plan: their checksum is its identity, and write_plan stores them as
// the plan itself. `started` is left out, so that the same plan made at another time keeps its
// identity. A field added here must be read at the same place in get_plan.
std::string plan_identity(const WorkPlan &p)
{
    Writer w;
    w.text(p.folder);
    w.i64(p.mosaic.rows);
    w.i64(p.mosaic.cols);
    w.text(p.mosaic.vrt);
    w.flag(p.mosaic.report.has_value());
    w.text(p.mosaic.report.value_or(""));
    w.flag(p.mosaic.tiles.report_in_place);
    w.flag(p.mosaic.tiles.report_replaces);
    w.u8(static_cast<std::uint8_t>(p.mosaic.progress));
    w.flag(p.mosaic.preview.has_value());
    w.text(p.mosaic.preview.value_or(""));
    w.real(p.mosaic.picture.cell_size);
    w.flag(p.mosaic.picture.geographic);
    w.real(p.mosaic.picture.latitude);
    w.real(p.mosaic.picture.exaggeration);
    w.i64(p.mosaic.picture.longest_side);
    w.list(p.mosaic.tiles.jobs, [&](const RepairJob &j) { put_job(w, j); });
    w.list(p.mosaic.windows, [&](const TileWindow &t) {
        w.i64(t.row);
        w.i64(t.col);
        w.i64(t.rows);
        w.i64(t.cols);
    });
    return w.bytes();
}

// Decodes what plan_identity wrote and refuses a plan whose numbers do not hold together. The end
// of each window is added up in 64 bits, so that a damaged row or column near the largest int
// cannot wrap round and pass for one inside the mosaic.
WorkPlan get_plan(Reader &r)
{
    WorkPlan p;
    p.folder = r.text();
    p.mosaic.rows = r.i32();
    p.mosaic.cols = r.i32();
    p.mosaic.vrt = r.text();
    const bool reported = r.flag();
    const std::string report = r.text();
    if (reported)
        p.mosaic.report = report;
    p.mosaic.tiles.report_in_place = r.flag();
    p.mosaic.tiles.report_replaces = r.flag();
    p.mosaic.progress = static_cast<ProgressMode>(r.below(3));
    const bool pictured = r.flag();
    const std::string preview = r.text();
    if (pictured)
        p.mosaic.preview = preview;
    p.mosaic.picture.cell_size = r.real();
    p.mosaic.picture.geographic = r.flag();
    p.mosaic.picture.latitude = r.real();
    p.mosaic.picture.exaggeration = r.real();
    p.mosaic.picture.longest_side = r.i32();
    if (p.mosaic.picture.longest_side < 1)
        r.damaged("a picture of no size");
    p.mosaic.tiles.jobs = r.list(8, [&] { return get_job(r); });
    // Four numbers of 8 bytes make the 32 of a window, and the braces read them in the order they
    // were written.
    p.mosaic.windows = r.list(32, [&] { return TileWindow{r.i32(), r.i32(), r.i32(), r.i32()}; });
    // No tiles at all is refused too: solved() and read_summary look at the first job to learn the
    // method of the whole mosaic.
    if (p.mosaic.windows.size() != p.mosaic.tiles.jobs.size() || p.mosaic.windows.empty())
        r.damaged("not one window a tile");
    // The later stages index the mosaic's rows and cells by the windows.
    for (const TileWindow &w : p.mosaic.windows)
        if (w.rows < 1 || w.cols < 1 || w.row < 0 || w.col < 0 || std::int64_t{w.row} + w.rows > p.mosaic.rows ||
            std::int64_t{w.col} + w.cols > p.mosaic.cols)
            r.damaged("a tile outside the mosaic");
    return p;
}

void put_extremes(Writer &w, const Extremes &e)
{
    w.flag(e.any);
    w.real(e.low);
    w.real(e.high);
    w.i64(e.at_low);
}

Extremes get_extremes(Reader &r)
{
    Extremes e;
    e.any = r.flag();
    e.low = r.real();
    e.high = r.real();
    e.at_low = r.i64();
    return e;
}

// Written once for every field of a CellFillLog: a field added to it is added here.
void put_log(Writer &w, const CellFillLog &l)
{
    w.i64(l.passes);
    w.flag(l.settled);
    w.list(l.count_change, [&](std::int64_t c) { w.i64(c); });
    w.i64(l.pits);
    w.i64(l.filled);
    w.real(l.lowest_stored);
}

CellFillLog get_log(Reader &r)
{
    CellFillLog l;
    l.passes = r.i64();
    l.settled = r.flag();
    l.count_change = r.list(8, [&] { return r.i64(); });
    l.pits = r.i64();
    l.filled = r.i64();
    l.lowest_stored = r.real();
    return l;
}

void put_cells(Writer &w, const std::vector<HandedCell> &cells)
{
    w.list(cells, [&](const HandedCell &c) {
        w.u64(c.place);
        w.real(c.value);
        w.u8(c.flags);
    });
}

std::vector<HandedCell> get_cells(Reader &r)
{
    // 17 bytes a cell: 8 for the place, 8 for the value and 1 for the flags.
    return r.list(17, [&] {
        HandedCell c;
        c.place = r.u64();
        c.value = r.real();
        c.flags = r.u8();
        return c;
    });
}

// Both a finished tile and the end of the mosaic hold a report, so a change here changes both
// kinds of file. Warnings and seconds are kept as well, so a report read back is that of the run
// that made it.
void put_report(Writer &w, const RepairReport &t)
{
    w.u8(static_cast<std::uint8_t>(t.status));
    w.text(t.error);
    w.list(t.warnings, [&](const std::string &s) { w.text(s); });
    w.flag(t.census_taken);
    w.flag(t.any_elevation);
    w.i64(t.rows);
    w.i64(t.cols);
    w.real(t.min);
    w.real(t.max);
    w.i64(t.count_at_min);
    w.i64(t.voids);
    w.i64(t.kept_voids);
    w.i64(t.at_or_below_zero);
    w.flag(t.filling_done);
    w.u8(static_cast<std::uint8_t>(t.method));
    w.real(t.pit_level);
    w.i64(t.passes);
    w.i64(t.groups);
    w.i64(t.filled);
    w.i64(t.edge_voids_filled);
    w.i64(t.pits_left);
    w.real(t.seconds);
    w.flag(t.out_of_memory);
}

RepairReport get_report(Reader &r)
{
    RepairReport t;
    t.status = static_cast<RepairStatus>(r.below(3));
    t.error = r.text();
    t.warnings = r.list(8, [&] { return r.text(); });
    t.census_taken = r.flag();
    t.any_elevation = r.flag();
    t.rows = r.i32();
    t.cols = r.i32();
    t.min = r.real();
    t.max = r.real();
    t.count_at_min = r.i64();
    t.voids = r.i64();
    t.kept_voids = r.i64();
    t.at_or_below_zero = r.i64();
    t.filling_done = r.flag();
    t.method = static_cast<FillMethod>(r.below(3));
    t.pit_level = r.real();
    t.passes = r.i64();
    t.groups = r.i64();
    t.filled = r.i64();
    t.edge_voids_filled = r.i64();
    t.pits_left = r.i64();
    t.seconds = r.real();
    t.out_of_memory = r.flag();
    return t;
}

// Whether the cell at `place` in a mosaic of `cols` columns lies in window `w`.
bool in_window(std::uint64_t place, const TileWindow &w, int cols)
{
    // Places count the cells of the whole mosaic row by row. With 10 columns, place 47 is row 4,
    // column 7: a window from row 4, column 5, of 2 rows and 3 columns holds it, but not place 48.
    // get_plan accepts no window in a mosaic without columns, so a plan read back never brings a
    // division by zero.
    const auto c = static_cast<std::uint64_t>(cols);
    const auto row = static_cast<std::int64_t>(place / c), col = static_cast<std::int64_t>(place % c);
    return row >= w.row && row < std::int64_t{w.row} + w.rows && col >= w.col && col < std::int64_t{w.col} + w.cols;
}

// Whether the plan's tiles are filled by a solved method, whose join records more.
bool solved(const WorkPlan &plan) { return !MosaicFiller(plan.mosaic.tiles.jobs.front()).passes(); }

// `what` tells the files of one tile apart, as in tile-3.summary and tile-3.join. clear() goes by
// the same endings.
std::string tile_name(const char *what, std::size_t tile) { return "tile-" + std::to_string(tile) + "." + what; }

// A file that `stage` makes, missing.
RefusedJob missing(const std::string &file, const std::string &work, const std::string &stage)
{
    // Carries the file wanted, the work folder and the stage to run for it, such as "tile 3" or
    // "join". It is returned, not thrown: the caller throws it.
    Refusal refusal;
    refusal.kind = Refusal::Kind::stage_input_missing;
    refusal.output = file;
    refusal.stated = work;
    refusal.type = stage;
    return RefusedJob(refusal);
}

} // namespace

std::string WorkFolder::file(const std::string &name) const { return (std::filesystem::path(path_) / name).string(); }

// This name is not among those that clear() takes away, so the lock stays when the folder is
// emptied.
std::string WorkFolder::lock_path() const { return file("lock"); }

// An identity already kept in the plan is used as it is, which spares encoding every job for each
// file read or written. A plan whose fields are changed must therefore drop it, or its files would
// carry the identity of the plan it was before.
std::uint64_t WorkFolder::identity(const WorkPlan &plan)
{
    return plan.identity ? *plan.identity : checksum_of(plan_identity(plan));
}

// No plan is an ordinary answer here, while a damaged one throws. The payload holds the encoded
// plan as one text and the start time after it, so a second reader goes over that text, and both
// must come out exactly at their ends.
std::optional<WorkPlan> WorkFolder::find_plan() const
{
    const std::string path = file("plan");
    const auto payload = read_file(path, "PLAN", std::nullopt);
    if (!payload)
        return std::nullopt;
    Reader r(*payload, path);
    const std::string identity = r.text();
    const double started = r.real();
    r.end();
    Reader plan(identity, path);
    WorkPlan p = get_plan(plan);
    plan.end();
    p.started = started;
    // Kept in the plan, so that later calls of identity() need not encode it again.
    p.identity = checksum_of(plan_identity(p));
    return p;
}

WorkPlan WorkFolder::read_plan() const
{
    if (auto p = find_plan())
        return std::move(*p);
    throw missing(file("plan"), path_, "plan");
}

void WorkFolder::write_plan(const WorkPlan &plan) const
{
    // A plan with the same identity stays, along with the start time it was first given, and the
    // files already made under it remain valid.
    if (const auto there = find_plan(); there && identity(*there) == identity(plan))
        return;
    Writer w;
    w.text(plan_identity(plan));
    w.real(plan.started);
    write_file(file("plan"), "PLAN", identity(plan), w.bytes(), durability_);
}

// The window is written although the plan has it too: read_summary compares the two to tell that
// the summary belongs to its tile.
void WorkFolder::write_summary(const WorkPlan &plan, std::size_t tile, const TileSummary &s) const
{
    Writer w;
    w.i64(s.window.row);
    w.i64(s.window.col);
    w.i64(s.window.rows);
    w.i64(s.window.cols);
    w.u64(s.fingerprint);
    put_extremes(w, s.census.elevations);
    w.u64(s.census.first_low);
    w.u64(s.census.first_high);
    w.i64(s.census.at_or_below_zero);
    w.i64(s.kept);
    w.i64(s.inner_voids);
    w.i64(s.inner_edge_voids);
    w.real(s.pit_level);
    w.real(s.input_min);
    put_log(w, s.inner);
    put_cells(w, s.handed);
    w.list(s.piece_cells, [&](std::int64_t cells) { w.i64(cells); });
    w.list(s.handed_pieces, [&](std::uint32_t piece) { w.u64(piece); });
    for (const std::vector<double> *edge : {&s.top, &s.bottom, &s.left, &s.right})
        w.reals(*edge);
    write_file(file(tile_name("summary", tile)), "TILE", identity(plan), w.bytes(), durability_);
}

// `tile` must be an index of the plan's windows. The fields are decoded first and then held
// against the plan, because a matching checksum only shows that the file is as it was written, not
// that its numbers fit this tile.
TileSummary WorkFolder::read_summary(const WorkPlan &plan, std::size_t tile) const
{
    const std::string path = file(tile_name("summary", tile));
    const auto payload = read_file(path, "TILE", identity(plan));
    if (!payload)
        throw missing(path, path_, "tile " + std::to_string(tile));
    Reader r(*payload, path);
    TileSummary s;
    s.window = {r.i32(), r.i32(), r.i32(), r.i32()};
    s.fingerprint = r.u64();
    s.census.elevations = get_extremes(r);
    s.census.first_low = r.u64();
    s.census.first_high = r.u64();
    s.census.at_or_below_zero = r.i64();
    s.kept = r.i64();
    s.inner_voids = r.i64();
    s.inner_edge_voids = r.i64();
    s.pit_level = r.real();
    s.input_min = r.real();
    s.inner = get_log(r);
    s.handed = get_cells(r);
    s.piece_cells = r.list(8, [&] { return r.i64(); });
    // A number above no_piece becomes no_piece before it is narrowed to 32 bits; the cast alone
    // would turn 2^32 + 3 into piece 3.
    s.handed_pieces = r.list(8, [&] { return static_cast<std::uint32_t>(std::min<std::uint64_t>(r.u64(), no_piece)); });
    for (std::vector<double> *edge : {&s.top, &s.bottom, &s.left, &s.right})
        *edge = r.reals();
    r.end();
    const TileWindow &w = plan.mosaic.windows[tile];
    if (s.window.row != w.row || s.window.col != w.col || s.window.rows != w.rows || s.window.cols != w.cols)
        r.damaged("not the window of its tile");
    // The join reads the edges, as deep as the fill reaches, and places the cells by the window alone.
    const int reach = MosaicFiller(plan.mosaic.tiles.jobs.front()).rule().reach;
    const auto cols = static_cast<std::size_t>(w.cols), rows = static_cast<std::size_t>(w.rows);
    // An edge is as deep as the reach, or as the tile where that is less. With a reach of 2, a
    // tile of 100 rows and 50 columns has 2 x 50 = 100 values at its top and bottom and 2 x 100 =
    // 200 at its left and right; a tile of 1 row and 50 columns has 50 and 2.
    const auto deep = static_cast<std::size_t>(std::min(reach, w.rows)) * cols,
               wide = static_cast<std::size_t>(std::min(reach, w.cols)) * rows;
    if (s.top.size() != deep || s.bottom.size() != deep || s.left.size() != wide || s.right.size() != wide)
        r.damaged("an edge not as long as its tile");
    for (const HandedCell &c : s.handed)
        if (!in_window(c.place, w, plan.mosaic.cols))
            r.damaged("a cell outside its tile");
    // Either the summary gives no parts at all, or one entry for each cell handed on.
    if (!s.handed_pieces.empty() && s.handed_pieces.size() != s.handed.size())
        r.damaged("not a part of voids for each cell");
    // Any entry but no_piece is an index into piece_cells, so it must be below its size.
    for (const std::uint32_t piece : s.handed_pieces)
        if (piece != no_piece && piece >= s.piece_cells.size())
            r.damaged("a part of voids it does not list");
    return s;
}

// Each tile's part has a file of its own, so that a finish reads only its own cells. The parts
// must still be in join.tiles at this point: repair_tile_by_tile empties it only once the join
// stage has returned.
void WorkFolder::write_join(const WorkPlan &plan, const FilledJoin &filled) const
{
    const MosaicJoin &j = filled.join;
    // The parts first: a join in place means that every part is.
    for (std::size_t k = 0; k < j.tiles.size(); k++) {
        const TileJoin &t = j.tiles[k];
        Writer w;
        w.u8(static_cast<std::uint8_t>(t.inner));
        put_cells(w, t.cells);
        w.i64(t.edge_voids_filled);
        write_file(file(tile_name("join", k)), "PART", identity(plan), w.bytes(), durability_);
    }
    Writer w;
    w.flag(j.census.any_elevation);
    w.real(j.census.min);
    w.real(j.census.max);
    w.i64(j.census.count_at_min);
    w.i64(j.census.voids);
    w.i64(j.census.kept);
    w.i64(j.census.at_or_below_zero);
    w.real(j.start.pit_level);
    w.real(j.start.input_min);
    w.i64(j.start.count_at_min);
    w.flag(j.start.any_pit);
    w.i64(j.passes);
    w.flag(j.lack_of_data);
    w.i64(j.uncovered);
    w.i64(j.uncovered_kept);
    w.i64(j.uncovered_filled);
    w.i64(j.uncovered_edge_voids_filled);
    // A solved fill's counts follow; a join of the passes ends here.
    if (solved(plan)) {
        w.i64(filled.groups);
        w.i64(filled.uncovered_at_min);
    }
    write_file(file("join"), "JOIN", identity(plan), w.bytes(), durability_);
}

// Gives back the mosaic's own numbers and leaves join.tiles empty; read_part fetches the parts one
// at a time.
FilledJoin WorkFolder::read_join(const WorkPlan &plan) const
{
    const std::string path = file("join");
    const auto payload = read_file(path, "JOIN", identity(plan));
    if (!payload)
        throw missing(path, path_, "join");
    Reader r(*payload, path);
    FilledJoin filled;
    MosaicJoin &j = filled.join;
    j.census.any_elevation = r.flag();
    j.census.min = r.real();
    j.census.max = r.real();
    j.census.count_at_min = r.i64();
    j.census.voids = r.i64();
    j.census.kept = r.i64();
    j.census.at_or_below_zero = r.i64();
    j.start.pit_level = r.real();
    j.start.input_min = r.real();
    j.start.count_at_min = r.i64();
    j.start.any_pit = r.flag();
    j.passes = r.i64();
    j.lack_of_data = r.flag();
    j.uncovered = r.i64();
    j.uncovered_kept = r.i64();
    j.uncovered_filled = r.i64();
    j.uncovered_edge_voids_filled = r.i64();
    // The same test as in write_join. read_file has matched the plan's identity by now, so both
    // sides take the same branch.
    if (solved(plan)) {
        filled.groups = r.i64();
        filled.uncovered_at_min = r.i64();
    }
    r.end();
    return filled;
}

// The join writes the parts, so a missing one names the join as the stage to run. Places are
// counted over the whole mosaic, and one outside the window would stand for no cell of this tile.
TileJoin WorkFolder::read_part(const WorkPlan &plan, std::size_t tile) const
{
    const std::string path = file(tile_name("join", tile));
    const auto payload = read_file(path, "PART", identity(plan));
    if (!payload)
        throw missing(path, path_, "join");
    Reader r(*payload, path);
    TileJoin t;
    t.inner = static_cast<InnerRepair>(r.below(2));
    t.cells = get_cells(r);
    t.edge_voids_filled = r.i64();
    r.end();
    for (const HandedCell &c : t.cells)
        if (!in_window(c.place, plan.mosaic.windows[tile], plan.mosaic.cols))
            r.damaged("a cell outside its tile");
    return t;
}

// find_finished takes this file to mean that the tile is done, so it is to be written only after
// the tile's output is in place.
void WorkFolder::write_finished(const WorkPlan &plan, std::size_t tile, const FinishedTile &f) const
{
    Writer w;
    put_report(w, f.report);
    w.u64(f.output_size);
    w.u64(f.output_checksum);
    write_file(file(tile_name("finished", tile)), "DONE", identity(plan), w.bytes(), durability_);
}

void WorkFolder::write_picture(const WorkPlan &plan, std::size_t tile, const BlockSums &part) const
{
    Writer w;
    w.i64(part.block());
    w.i64(part.first_row());
    w.i64(part.first_col());
    w.i64(part.rows());
    w.i64(part.cols());
    w.list(part.blocks(), [&](const BlockSums::Block &b) {
        w.real(b.sum);
        w.i64(b.count);
        w.flag(b.filled);
        w.flag(b.unfilled);
    });
    write_file(file(tile_name("picture", tile)), "PICT", identity(plan), w.bytes(), durability_);
}

// `whole` is the picture the part must fit into, with blocks of the same size. The limits are
// checked by subtraction, as first_row + rows could overflow: in a whole of 20 rows, a part from
// row 18 may have 2 rows, and 3 are refused. A first row beyond the end leaves a negative
// remainder, which no part fits.
BlockSums WorkFolder::read_picture(const WorkPlan &plan, std::size_t tile, const BlockSums &whole) const
{
    const std::string path = file(tile_name("picture", tile));
    const auto payload = read_file(path, "PICT", identity(plan));
    if (!payload)
        throw missing(path, path_, "finish " + std::to_string(tile));
    Reader r(*payload, path);
    const int block = r.i32(), first_row = r.i32(), first_col = r.i32(), rows = r.i32(), cols = r.i32();
    // 18 bytes a block: 8 for the sum, 8 for the count and 1 for each flag.
    std::vector<BlockSums::Block> blocks = r.list(18, [&] {
        BlockSums::Block b;
        b.sum = r.real();
        b.count = r.i64();
        b.filled = r.flag();
        b.unfilled = r.flag();
        return b;
    });
    r.end();
    // The part must lie within the picture of the whole, block for block.
    if (block != whole.block() || first_row < 0 || first_col < 0 || rows < 1 || cols < 1 ||
        rows > whole.rows() - first_row || cols > whole.cols() - first_col ||
        blocks.size() != static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols))
        r.damaged("a picture's part that is not the mosaic's");
    return BlockSums(block, first_row, first_col, rows, cols, std::move(blocks));
}

// No record means a tile not finished yet, which is an ordinary answer. A damaged record, or one
// left by another plan, throws instead.
std::optional<FinishedTile> WorkFolder::find_finished(const WorkPlan &plan, std::size_t tile) const
{
    const std::string path = file(tile_name("finished", tile));
    const auto payload = read_file(path, "DONE", identity(plan));
    if (!payload)
        return std::nullopt;
    Reader r(*payload, path);
    FinishedTile f;
    f.report = get_report(r);
    f.output_size = r.u64();
    f.output_checksum = r.u64();
    r.end();
    return f;
}

void WorkFolder::write_end(const WorkPlan &plan, const MosaicEnd &end) const
{
    Writer w;
    put_report(w, end.report);
    w.text(end.text);
    write_file(file("mosaic.end"), "MEND", identity(plan), w.bytes(), durability_);
}

// As with find_finished, none means not yet: only a file that is there but does not pass its
// checks throws.
std::optional<MosaicEnd> WorkFolder::find_end(const WorkPlan &plan) const
{
    const std::string path = file("mosaic.end");
    const auto payload = read_file(path, "MEND", identity(plan));
    if (!payload)
        return std::nullopt;
    Reader r(*payload, path);
    MosaicEnd end;
    end.report = get_report(r);
    end.text = r.text();
    r.end();
    return end;
}

// The payload is empty: a file of 40 bytes whose presence, under this plan's identity, is all it
// has to say.
void WorkFolder::write_complete(const WorkPlan &plan) const
{
    write_file(file("mosaic.complete"), "CMPL", identity(plan), "", durability_);
}

// False only when the file is absent; one that is damaged or left by another plan throws.
bool WorkFolder::complete(const WorkPlan &plan) const
{
    return read_file(file("mosaic.complete"), "CMPL", identity(plan)).has_value();
}

// Takes away the stages' files by name and leaves everything else in the folder. A new kind of
// file needs its name here too, or it would outlast its plan and then be refused by read_file as
// another plan's. A folder that cannot be listed raises no error.
void WorkFolder::clear() const
{
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(path_, ec)) {
        const std::string name = entry.path().filename().string();
        if (name == "plan" || name == "join" || name == "mosaic.end" || name == "mosaic.complete" ||
            (name.starts_with("tile-") &&
             (name.ends_with(".summary") || name.ends_with(".join") || name.ends_with(".finished") ||
              name.ends_with(".picture"))))
            std::filesystem::remove(entry.path(), ec);
    }
}

// Gives names without looking whether the files are there; a finish lists a picture even for a
// tile that has none. Only the join needs `tiles`, as it writes one part for each besides its own
// file.
std::vector<std::string> WorkFolder::files_written_by(const MosaicStage &stage, std::size_t tiles) const
{
    switch (stage.kind) {
    case MosaicStage::plan:
        return {file("plan")};
    case MosaicStage::tile:
        return {file(tile_name("summary", stage.index))};
    case MosaicStage::join: {
        std::vector<std::string> files{file("join")};
        for (std::size_t k = 0; k < tiles; k++)
            files.push_back(file(tile_name("join", k)));
        return files;
    }
    case MosaicStage::finish:
        return {file(tile_name("finished", stage.index)), file(tile_name("picture", stage.index))};
    }
    return {};
}

// Kept apart from files_written_by because these belong to no one stage by its number: whichever
// finish comes last makes them.
std::vector<std::string> WorkFolder::files_of_the_end() const { return {file("mosaic.end"), file("mosaic.complete")}; }

// `size` receives the number of bytes summed. A file that cannot be opened gives 0 and a size of
// 0, while an empty one gives the checksum's starting value, which is not 0.
std::uint64_t file_checksum(const std::string &path, std::uint64_t &size)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    size = 0;
    if (fd < 0)
        return 0;
    Checksum c;
    // The size of the buffer has no bearing on the result, since Checksum carries a word split
    // between two reads.
    std::vector<char> buffer(1 << 20);
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) {
        c.add(buffer.data(), static_cast<std::size_t>(n));
        size += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    return c.value();
}

} // namespace karven::fill
