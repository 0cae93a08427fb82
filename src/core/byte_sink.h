#pragma once
// Where the writers put their bytes: a file being written in place of its target, or a string in
// the tests.
#include <cstddef>
#include <string>

namespace karven {

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Takes all the bytes or throws OutputError.
    virtual void write(const char *data, std::size_t size) = 0;
};

class StringSink : public ByteSink {
public:
    void write(const char *data, std::size_t size) override { text.append(data, size); }
    std::string text;
};

} // namespace karven
