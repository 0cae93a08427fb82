/*
 * Cuts a stream into tokens through one buffer that is refilled as it runs out, so that the input
 * is never held whole. next() skips separators while counting lines, then looks for the token's
 * end; refill() moves the bytes from pos_ on to the front, and skip_long_token() takes over when a
 * token outgrows what is kept.
 */
#include "token_reader.h"

#include <cstring>

#include "number_tokens.h"

namespace karven {
// The additional max_kept_token bytes hold the start of an unfinished token, so a refill still has
// room for at least buffer_size new bytes.
TokenReader::TokenReader(std::istream &in, std::size_t buffer_size)
    : in_(in), capacity_(buffer_size + max_kept_token), buffer_(new char[capacity_])
{
}

// Moves the unread bytes to the front and reads more after them; false when nothing more came.
bool TokenReader::refill()
{
    if (at_eof_)
        return false;
    const std::size_t kept = end_ - pos_;
    before_buffer_ += pos_;
    std::memmove(buffer_.get(), buffer_.get() + pos_, kept);
    pos_ = 0;
    end_ = kept;
    const auto room = static_cast<std::streamsize>(capacity_ - end_);
    // Reading from the stream's buffer directly leaves the stream's own state flags as they were.
    const std::streamsize got = in_.rdbuf()->sgetn(buffer_.get() + end_, room);
    if (got <= 0) {
        at_eof_ = true;
        return false;
    }
    end_ += static_cast<std::size_t>(got);
    return true;
}

bool TokenReader::next(std::string_view &token)
{
    cut_ = false;
    if (stopped_)
        return false;
    for (;;) {
        while (pos_ < end_ && is_separator(buffer_[pos_])) {
            if (buffer_[pos_] == '\n')
                line_++;
            pos_++;
        }
        if (before_buffer_ + pos_ > longest_read) {
            stopped_ = true;
            return false;
        }
        if (pos_ < end_)
            break;
        if (!refill())
            return false;
    }
    token_line_ = line_;
    std::size_t i = pos_;
    for (;;) {
        while (i < end_ && !is_separator(buffer_[i]))
            i++;
        if (i < end_)
            break;
        // Tested before the refill, so that fewer than max_kept_token bytes are ever carried over.
        if (i - pos_ >= max_kept_token) {
            token = skip_long_token();
            return true;
        }
        const std::size_t offset = i - pos_;
        if (!refill()) {
            i = end_;
            break;
        }
        // The refill has moved the token to the front, so the scan goes on from its offset and not
        // from the old index.
        i = pos_ + offset;
    }
    if (i - pos_ > max_kept_token) {
        token = skip_long_token();
        return true;
    }
    token = std::string_view(buffer_.get() + pos_, i - pos_);
    pos_ = i;
    return true;
}

// Keeps the head of a token longer than any number and consumes the rest of it, within the
// longest read.
std::string_view TokenReader::skip_long_token()
{
    // The head is copied because the refills below overwrite the buffer that holds it.
    long_head_.assign(buffer_.get() + pos_, max_kept_token);
    cut_ = true;
    for (;;) {
        while (pos_ < end_ && !is_separator(buffer_[pos_]))
            pos_++;
        if (pos_ < end_)
            break;
        if (before_buffer_ + pos_ > longest_read) {
            stopped_ = true;
            break;
        }
        if (!refill())
            break;
    }
    return long_head_;
}

} // namespace karven
