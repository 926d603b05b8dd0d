// What the two halves of the POSIX session share: its descriptors, its I/O thread and the
// state that thread shares with the UI thread. Included by u_conpty_posix.cpp (the I/O loop
// and the end) and u_conptystart_posix.cpp (the start) only.
#pragma once

#include "u_conpty.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace tsr {

struct TConPtySession::TImpl {
    TImpl(TConPtySession& AOwner, TUiQueue& AQueue) : FOwner(AOwner), FQueue(AQueue) {}
    void Start(const TCommand& ACommand, uint16_t ACols, uint16_t ARows);
    void ReaderLoop();
    void Post(std::function<void()> ACall);
    void Wake();
    uint32_t ReadChildExit();
    void EndKeeper();
    void Release();
    static void CloseFd(int& AFd);
    // Reads exactly ALen bytes unless the other end closes first.
    static bool ReadFull(int AFd, void* AData, size_t ALen);

    TConPtySession& FOwner;
    TUiQueue& FQueue;
    TLiveness FLife;
    std::atomic<bool> FClosing{false};
    std::atomic<bool> FRunning{false};
    int FPid = -1;
    int FKeeper = -1;
    int FKeeperFd = -1; // pidfd of the keeper
    int FControl = -1;  // the keeper's control socket; closing it ends the session's processes
    int FMaster = -1;
    int FWake = -1;
    std::thread FReader;
    // Output flow control: chunks posted and not yet delivered on the UI thread.
    std::atomic<int> FPendingChunks{0};
    // Output flow control: the page is behind, read nothing.
    std::atomic<bool> FReadPaused{false};
    // Input waiting for the I/O thread.
    std::mutex FInputLock;
    std::string FInput;
};

} // namespace tsr
