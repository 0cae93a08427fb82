#pragma once
// A line that a long step shows in place on standard error: the dialogue takes it away before it
// writes, for both reach one screen.

namespace karven {

class LineInPlace {
public:
    virtual void clear() = 0;

protected:
    ~LineInPlace() = default;
};

} // namespace karven
