// One child process in a pseudo terminal of a given size. Output arrives as byte chunks on
// the UI thread through OnData, in order and each exactly once; the end is reported once
// through OnExit after the last chunk. Input is queued and written by the session's own I/O
// thread as the terminal accepts it, so the UI thread never waits for the child. Destroying
// the session ends the child's whole process tree and suppresses every further event. It
// knows nothing of terminals' contents.
//
// Ending a session is complete and survives a crash of Tessarine: on POSIX the child's parent
// is a keeper process of its own (tessarine-keeper), which is child subreaper for the
// session, so every process the session starts stays below it however it forks, detaches or
// clears its environment; the keeper ends all of them when the session is destroyed or when
// Tessarine dies in any way (it watches a socket only Tessarine holds). Should the keeper
// itself be killed (from outside, or by a process of the session), its child follows it and
// the rest comes to Tessarine, which is child subreaper too: the orphan warden
// (u_orphanwarden.h) ends them, and the session reports kSessionLostExitCode. Tessarine
// collects nobody but its keepers, what the warden ended, and children nobody collected
// for long, so no wait status is taken from anybody else (Chromium waits for its own
// helpers). Not covered: a process that asks an outside service (systemd, D-Bus activation)
// to start something for it, and a session whose keeper and Tessarine are both killed; a
// per-session cgroup would cover both and is not used yet. The child gets no descriptor of
// Tessarine's beyond 0, 1 and 2, and the environment its command carries.
#pragma once

#include "u_launch.h"
#include "u_termports.h"
#include "u_uiqueue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tsr {

class TConPtySession;

using TConPtyDataEvent = std::function<void(TConPtySession& ASender, const std::string& AData)>;
using TConPtyExitEvent = std::function<void(TConPtySession& ASender, uint32_t AExitCode)>;

// What the session waits for and how much it reads at once.
struct TConPtyTuning {
    // One read buffer, and the most one chunk holds.
    static constexpr size_t ReadBufferSize = 65536;
    // A terminal hands over at most a few kilobytes per read, so a flood is thousands of
    // reads a second. Output that comes less than this long after the last chunk went out
    // is gathered until then (or until a buffer's worth) and goes as one chunk: the UI
    // thread handles a few hundred chunks a second instead, and the cores are left to the
    // page that draws them. Output after a quiet moment (a key's echo) goes at once.
    static constexpr int GatherMs = 2;
    // After the output has closed, how long the child gets to end before its exit is
    // reported as still active.
    static constexpr int ExitWaitMs = 3000;
    // The exit code reported when the child has not ended in that time.
    static constexpr uint32_t StillActiveExitCode = 259;
    // After the child itself has ended, output still in flight is read until the terminal
    // has been quiet this long (a background process may keep it open for ever).
    static constexpr int DrainQuietMs = 60;
    static constexpr int DrainMaxMs = 2000;
    static_assert(DrainQuietMs < DrainMaxMs);
    // Chunks read but not yet delivered on the UI thread. At this many the I/O thread stops
    // reading (it keeps writing input), so a flooding child is slowed to the pace of the UI
    // (as a real terminal would) instead of piling up memory and long bursts of queued work
    // that keep the UI from anything else.
    static constexpr int MaxPendingChunks = 32;
    static_assert(MaxPendingChunks * ReadBufferSize <= 4 * 1024 * 1024);
    // How long destroying a session waits for the keeper to have ended the tree; it needs a
    // few /proc walks. After that the keeper is killed, which its child follows.
    static constexpr int KeeperEndWaitMs = 3000;
    // Keys typed before the program has set up its terminal would meet the terminal's
    // line mode: echoed by the terminal itself in front of the program's screen, and Enter
    // turned into a line feed (which an interactive program takes as a line break, not as
    // submit). So input waits until the program switches line mode or echo off, as every
    // interactive program does at start, but at most this long, so a program that reads
    // plain lines still gets them.
    static constexpr int TypeAheadHoldMs = 5000;
    // How often a held input looks at the terminal's mode; only while input waits.
    static constexpr int TypeAheadCheckMs = 10;
    static_assert(TypeAheadCheckMs < TypeAheadHoldMs);
};

class TConPtySession : public ITerminalSession {
public:
    // Starts ACommand: its program (looked for on the command's own PATH, never given to a
    // shell) with exactly its arguments and environment, in its folder ("" = the program's
    // own), sized ACols x ARows (at least 20 x 5). Tessarine's own environment is not
    // touched. Raises std::system_error / std::runtime_error when the child cannot be
    // started. Events are delivered through AQueue, which must outlive the session.
    TConPtySession(TUiQueue& AQueue, const TCommand& ACommand, uint16_t ACols, uint16_t ARows);
    // ACommandLine (split with the Windows C-runtime rules) in AWorkingDir, with this
    // process's environment as it is.
    TConPtySession(TUiQueue& AQueue, const std::string& ACommandLine,
                   const std::string& AWorkingDir, uint16_t ACols, uint16_t ARows);
    ~TConPtySession() override;
    TConPtySession(const TConPtySession&) = delete;
    TConPtySession& operator=(const TConPtySession&) = delete;

    bool Running() const override;
    // Queues the bytes for the child and returns at once; they are written in order as the
    // terminal takes them. Nothing when empty or after the end of the output.
    void WriteBytes(std::string_view ABytes) override;
    // The text as UTF-8 (it already is); nothing when empty.
    void WriteInput(const std::string& AText);
    // Tells the child its new size (clamped like at creation); it receives SIGWINCH.
    void Resize(uint16_t ACols, uint16_t ARows) override;
    // While paused the I/O thread reads nothing (the child blocks once the terminal is full)
    // but keeps writing input. Time spent paused does not count against the drain after the
    // child's end, so output still in the terminal then is not lost to a slow page.
    void SetReadPaused(bool APaused) override;
    // The started process (for diagnostics and tests).
    int ProcessId() const override;

    TConPtyDataEvent OnData;
    TConPtyExitEvent OnExit;

private:
    // The system's side: its handles, the I/O thread and what that thread shares with the
    // UI thread; defined once per operating system.
    struct TImpl;
    std::unique_ptr<TImpl> F;
};

// This process's environment as "NAME=value" rows: what a session's command starts from.
std::vector<std::string> ProcessEnvironment();

} // namespace tsr
