#pragma once
// Whitespace-separated tokens from a stream, read through one bounded buffer, with the line each
// token stands on.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <memory>

namespace karven {

class TokenReader {
public:
    // No number is this long: a longer token is still consumed whole, but only its first bytes
    // are kept.
    static constexpr std::size_t max_kept_token = 4096;

    // No header is this long: the reading stops once it is read this far (a device of endless
    // zeros or blanks is no header).
    static constexpr std::uint64_t longest_read = std::uint64_t{16} << 20;

    explicit TokenReader(std::istream &in, std::size_t buffer_size = 1 << 20);

    // The next token, or false at the end of the input or of the reading (stopped()). The view
    // lives until the next call.
    bool next(std::string_view &token);

    // True once a cut token or the longest read has ended the reading before the input's end.
    bool stopped() const { return stopped_; }

    // Line (from 1) of the token last returned.
    std::int64_t line() const { return token_line_; }

    // True when the token last returned was longer than max_kept_token and has been cut.
    bool cut() const { return cut_; }

    // The bytes read from the stream but not yet taken as tokens; the stream goes on after them.
    std::string_view unread() const { return std::string_view(buffer_.get() + pos_, end_ - pos_); }

private:
    bool refill();
    std::string_view skip_long_token();

    std::istream &in_;
    std::size_t capacity_;
    std::unique_ptr<char[]> buffer_; // not zeroed: only what was read is looked at
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool at_eof_ = false;
    std::int64_t line_ = 1;
    std::int64_t token_line_ = 0;
    bool cut_ = false;
    bool stopped_ = false;
    std::uint64_t before_buffer_ = 0; // bytes read before those in the buffer
    std::string long_head_;
};

} // namespace karven
