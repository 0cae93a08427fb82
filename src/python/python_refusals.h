#pragma once
// The lower layers' refusals as the Python module raises them.
namespace karven {

// Tells Python an InternalError (a defect of the program's own) as a RuntimeError that says so,
// never as the ValueError of a caller's fault.
void register_refusals();

} // namespace karven
