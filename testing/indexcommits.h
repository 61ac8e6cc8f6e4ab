#pragma once
// The transactions the client index commits, counted as they commit (its
// write-ahead log leaves no journal file behind to count).

#include "clients/clients.h"
#include "clients/sqlitedb.h"

#include <sqlite3.h>
#include <utility>

namespace dunel {

class TIndexCommits {
public:
    explicit TIndexCommits(const std::shared_ptr<IClients>& aClients) : fClients(std::dynamic_pointer_cast<TClients>(aClients)) {
        if (fClients) sqlite3_commit_hook(fClients->conn()->Handle(), &TIndexCommits::Committed, &fCount);
    }
    ~TIndexCommits() {
        if (fClients && fClients->conn()->Connected()) sqlite3_commit_hook(fClients->conn()->Handle(), nullptr, nullptr);
    }
    TIndexCommits(const TIndexCommits&) = delete;
    TIndexCommits& operator=(const TIndexCommits&) = delete;

    // The commits since the last look.
    int Take() { return std::exchange(fCount, 0); }

private:
    static int Committed(void* aCount) {
        ++*static_cast<int*>(aCount);
        return 0;
    }

    std::shared_ptr<TClients> fClients;
    int fCount = 0;
};

} // namespace dunel
