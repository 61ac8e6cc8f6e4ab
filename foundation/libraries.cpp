/*
 * Runs the registration pairs of a chain around the lifetime of a scope object. The count per
 * library name in LibraryScopes is shared by the live scopes: Register runs when it is 0 and
 * Unregister when it falls back to 0. The destructor, and the constructor when a registration
 * fails, both end in Release.
 */
#include "foundation/libraries.h"

#include "foundation/diag.h"
#include "foundation/exceptions.h"

#include <QString>
#include <map>

namespace dunel {

namespace {

// How many live scopes registered each library; main thread only.
std::map<std::string, int>& LibraryScopes() {
    static std::map<std::string, int> scopes;
    return scopes;
}

} // namespace

TRegisteredLibraries::TRegisteredLibraries(const TLibraryChain& aChain) {
    try {
        for (const TLibraryRegistration& library : aChain) {
            int& scopes = LibraryScopes()[library.Library];
            if (scopes == 0 && library.Register) library.Register();
            // Counted after Register has returned, so a library whose registration raises is not
            // taken out by Release.
            ++scopes;
            fRegistered.push_back(library);
        }
    } catch (...) {
        Release();
        throw;
    }
}

TRegisteredLibraries::~TRegisteredLibraries() { Release(); }

void TRegisteredLibraries::Release() noexcept {
    for (auto it = fRegistered.rbegin(); it != fRegistered.rend(); ++it) {
        int& scopes = LibraryScopes()[it->Library];
        if (--scopes > 0 || !it->Unregister) continue;
        try {
            it->Unregister();
        } catch (const std::exception& e) {
            ReportDiag(TDiagLevel::Warning, QStringLiteral("Libraries"),
                       QString::fromStdString(it->Library) + QStringLiteral(": ") + ExceptionMessage(e));
        }
    }
    fRegistered.clear();
}

} // namespace dunel
