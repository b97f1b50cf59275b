// tarvexrun --dap: a Debug Adapter Protocol server for the image machine.
//
// Messages are framed like the language server's (ls/jsonRpc.h). The
// adapter compiles the launched script in-process (or checks that it gives
// the launched image's bytes), maps statement boundaries and lines with the
// source-line map, and drives the machine through its StepController: it
// pauses only where a statement's code begins, never inside one. While the
// script is paused the adapter answers stack, scope, variable and evaluate
// requests from the machine's state; every reference it hands out holds
// only until the script runs again.
#pragma once

#include "inspect/imageFileReader.h"
#include "ls/jsonRpc.h"
#include "run/imageMachine.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>

namespace tarvex::run {

// Where the adapter's messages come from.
class MessageSource {
public:
    virtual ~MessageSource() = default;
    // The next message, waiting for it; false at the end of the input.
    virtual bool wait(ls::FramedMessage& message) = 0;
    // A message that has already arrived, without waiting (asked before
    // every instruction while the script runs, so it must be cheap).
    virtual bool poll(ls::FramedMessage& message) = 0;
};

// Reads on the caller's thread. poll() never delivers: requests are read
// only while the script is paused or not running, which makes a session
// over a prepared input deterministic (tests, fuzzing). A pause request
// cannot reach a running script this way.
class DirectSource : public MessageSource {
public:
    explicit DirectSource(std::streambuf& input) : reader_(input) {}
    bool wait(ls::FramedMessage& message) override;
    bool poll(ls::FramedMessage&) override { return false; }

private:
    ls::MessageReader reader_;
};

// Reads on a thread of its own, so that pause, disconnect and new
// breakpoints reach a running script. The destructor waits for the input
// to end.
class ThreadedSource : public MessageSource {
public:
    explicit ThreadedSource(std::streambuf& input);
    ~ThreadedSource() override;
    ThreadedSource(const ThreadedSource&) = delete;
    ThreadedSource& operator=(const ThreadedSource&) = delete;
    bool wait(ls::FramedMessage& message) override;
    bool poll(ls::FramedMessage& message) override;

private:
    void readAll(std::streambuf& input);

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<ls::FramedMessage> queue_;
    std::atomic<bool> pending_{false};
    bool ended_ = false;
    std::thread reader_;
};

// Reads a file named in a launch request (the script, the device model)
// into [text]; false when it cannot.
using FileReader = std::function<bool(const std::string& path, std::string& text)>;

bool readFileFromDisk(const std::string& path, std::string& text);

// Reads the image a launch request names (readImageFile: bounded, and
// devices refused).
using ImageReader = std::function<ImageFileContents(const std::string& path)>;

class DebugAdapter {
public:
    DebugAdapter(MessageSource& input, std::streambuf& output, FileReader readFile = readFileFromDisk,
                 ImageReader readImage = readImageFile);
    ~DebugAdapter();
    DebugAdapter(const DebugAdapter&) = delete;
    DebugAdapter& operator=(const DebugAdapter&) = delete;

    // Serves one session: until a disconnect request or the end of the
    // input. Returns 0.
    int serve();

private:
    class Session;
    std::unique_ptr<Session> session_;
};

} // namespace tarvex::run
