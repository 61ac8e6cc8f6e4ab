#pragma once
// Start-up registration of the libraries. A library that fills the
// program-wide registries (kinds of sensors, parameters, rule conditions
// and actions, package file formats, program-wide services) does it in one
// function of its own and takes it out again in that function's pair. A
// chain lists those pairs in library order: the non-visual libraries'
// chain (orn/tab/libraries.h) is shared by the program and the tests,
// and the program extends it by the visual libraries' registrations.
//
// Threads: main thread only.

#include <string>
#include <vector>

namespace dunel {

struct TLibraryRegistration {
    std::string Library; // the library's name, such as "orn_model"
    void (*Register)() = nullptr;
    void (*Unregister)() = nullptr; // null when there is nothing to take out
};

using TLibraryChain = std::vector<TLibraryRegistration>;

// Registers each library of a chain, in order, for its own life, and takes
// them out in the reverse order. Scopes nest: a library that an outer scope
// registered is neither registered again nor taken out by an inner one, so
// every test fixture may hold one. A registration that raises takes out
// those made before it and passes the exception on.
class TRegisteredLibraries {
public:
    explicit TRegisteredLibraries(const TLibraryChain& aChain);
    ~TRegisteredLibraries();
    TRegisteredLibraries(const TRegisteredLibraries&) = delete;
    TRegisteredLibraries& operator=(const TRegisteredLibraries&) = delete;

private:
    void Release() noexcept;

    TLibraryChain fRegistered; // by this scope, in order
};

} // namespace dunel
