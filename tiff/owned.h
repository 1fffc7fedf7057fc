// Owners of what a call makes, for a scope: a global block freed, a stream
// closed when the scope is left, also by an exception, unless handed on.
// (The engine closes at its own end whatever stream is still open, see
// tiff/engine.h.)
#ifndef TIFF_OWNED_H
#define TIFF_OWNED_H

#include "platform/win32.h"
#include "tiff/engine.h"

class OwnedBlock {
public:
    explicit OwnedBlock(HGLOBAL h = 0) : h_(h) {}
    ~OwnedBlock() {
        if (h_) GlobalFree(h_);
    }
    OwnedBlock(const OwnedBlock&) = delete;
    OwnedBlock& operator=(const OwnedBlock&) = delete;

    HGLOBAL get() const { return h_; }
    explicit operator bool() const { return h_ != 0; }
    // Frees the block held, unless it is h, and holds h.
    void reset(HGLOBAL h = 0) {
        if (h_ && h_ != h) GlobalFree(h_);
        h_ = h;
    }
    // Hands the block on: it is no longer freed here.
    HGLOBAL release() {
        const HGLOBAL h = h_;
        h_ = 0;
        return h;
    }

private:
    HGLOBAL h_;
};

// A stream of an engine closed when the scope is left, also by an
// exception: before the scopes around it end, so that a work file is closed
// before its owner removes it (an open file is not removed on Windows).
class OwnedStream {
public:
    explicit OwnedStream(TTIF& engine, MemStream* stream = nullptr) : engine_(engine), stream_(stream) {}
    ~OwnedStream() { close(); }
    OwnedStream(const OwnedStream&) = delete;
    OwnedStream& operator=(const OwnedStream&) = delete;
    MemStream* get() const { return stream_; }
    explicit operator bool() const { return stream_ != nullptr; }
    // Where an open puts the stream it makes; the stream held is closed first.
    MemStream** put() {
        close();
        return &stream_;
    }
    void close() {
        if (stream_) engine_.Close(stream_);
        stream_ = nullptr;
    }

private:
    TTIF& engine_;
    MemStream* stream_;
};

// A handle of an engine's owned by a scope: let go by `Free` when the scope
// is left, also by an exception, unless handed on.
template <void (*Free)(TTIF&, HGLOBAL)>
class EngineOwned {
public:
    EngineOwned(TTIF& engine, HGLOBAL h) : engine_(engine), h_(h) {}
    ~EngineOwned() {
        if (h_) Free(engine_, h_);
    }
    EngineOwned(const EngineOwned&) = delete;
    EngineOwned& operator=(const EngineOwned&) = delete;
    HGLOBAL get() const { return h_; }
    explicit operator bool() const { return h_ != 0; }
    HGLOBAL release() {
        const HGLOBAL h = h_;
        h_ = 0;
        return h;
    }

private:
    TTIF& engine_;
    HGLOBAL h_;
};

// A memory image block of the call's own, attached to an engine: freed,
// the engine letting go of it first.
inline void dropImageBlock(TTIF& engine, HGLOBAL block) {
    engine.DropImage(block);
    GlobalFree(block);
}
using OwnedImageBlock = EngineOwned<dropImageBlock>;

#endif  // TIFF_OWNED_H
