/*
 * Holds files open through real Windows handles and closes them by a simulated clock. HeldFiles
 * installs the clock, holdFile and holdDeletedFile add handles to a shared list, and each pause
 * moves the time on and closes the handles that have come due. No real time passes, so the list of
 * pauses shows exactly what the waiting code asked for.
 */
#include "held_files.h"

#include <gtest/gtest.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <filesystem>

namespace {

struct Letting {
    std::uint64_t at;
    HANDLE handle;
};

std::uint64_t now = 0;
std::vector<std::uint64_t> pauses;
std::vector<Letting> lettings;

std::uint64_t readClock() { return now; }

void pause(std::uint64_t milliseconds) {
    pauses.push_back(milliseconds);
    now += milliseconds;
    for (Letting& letting : lettings) {
        if (letting.handle && letting.at <= now) {
            CloseHandle(letting.handle);
            // A null handle marks an entry already let go, so that it isn't closed twice.
            letting.handle = nullptr;
        }
    }
}

void letGoOfAll() {
    for (Letting& letting : lettings) {
        if (letting.handle) CloseHandle(letting.handle);
    }
    lettings.clear();
}

// Going through char8_t makes the path read as UTF-8; plain chars would be taken in the system's
// code page.
std::wstring wide(const std::string& path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end())).wstring();
}

void keep(HANDLE handle, std::uint64_t after) {
    // With the clock at 1000000, 500 gives 1000500; 0 gives the largest value, which the clock
    // doesn't reach.
    lettings.push_back({after == 0 ? ~std::uint64_t{0} : now + after, handle});
}

}  // namespace

HeldFiles::HeldFiles() {
    now = 1000000;
    pauses.clear();
    letGoOfAll();
    previous = platform::testing::replaceWaitClock({readClock, pause});
}

HeldFiles::~HeldFiles() {
    letGoOfAll();
    platform::testing::replaceWaitClock(previous);
}

void holdFile(const std::string& path, std::uint32_t share, std::uint64_t after) {
    HANDLE handle =
        CreateFileW(wide(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << path << ": error " << GetLastError();
    keep(handle, after);
}

void holdDeletedFile(const std::string& path, std::uint64_t after) {
    HANDLE handle = CreateFileW(wide(path).c_str(), GENERIC_READ | DELETE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << path << ": error " << GetLastError();
    // Kept before the deletion is asserted: a failed assertion returns from here, and the handle
    // must still be closed later.
    keep(handle, after);
    FILE_DISPOSITION_INFO deleted{TRUE};
    ASSERT_TRUE(SetFileInformationByHandle(handle, FileDispositionInfo, &deleted, sizeof deleted))
        << path << ": error " << GetLastError();
}

const std::vector<std::uint64_t>& waitPauses() { return pauses; }

std::string waitingFor(const std::string& path) {
    return "Waiting for " + path + ", which another program has open...\n";
}

std::uint64_t timeWaited() {
    std::uint64_t total = 0;
    for (std::uint64_t each : pauses) total += each;
    return total;
}
