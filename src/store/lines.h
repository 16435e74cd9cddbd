// Lines of the wallet files, read in pieces through a buffer the caller owns (for private keys, a
// secret one), each kept up to a fixed length, so that no line, however long, needs more memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string_view>

#include "error.h"
#include "platform.h"

// A file's bytes, front to back: fills the start of `out` and gives the count, 0 at the end. The
// error's message is used as it is.
using ReadSource = std::function<platform::ReadCount(std::span<char> out)>;

template <std::size_t Capacity>
struct StoredLine {
    std::uint64_t length;
    bool carriageReturnBeyond;  // a carriage return past the stored text
    char text[Capacity];

    [[nodiscard]] std::size_t stored() const {
        return static_cast<std::size_t>(std::min<std::uint64_t>(length, Capacity));
    }
    [[nodiscard]] std::string_view view() const { return {text, stored()}; }
    [[nodiscard]] bool hasCarriageReturn() const {
        return carriageReturnBeyond || view().find('\r') != std::string_view::npos;
    }
};

// Splits a file into lines as the wallet files are written: on line feeds, where a final line feed
// ends the last line rather than starting an empty one, and an empty file has no lines.
struct LineReader {
    const ReadSource& source;
    std::span<char> buffer;
    std::size_t begin = 0;
    std::size_t end = 0;
    bool drained = false;        // the source has said it has no more
    bool finalLineFeed = false;  // the last line read ended with a line feed
    std::uint64_t lines = 0;

    Error refill() {
        begin = 0;
        end = 0;
        if (drained) return noError();
        platform::ReadCount got = source(buffer);
        if (got.error) return got.error;
        end = std::min(got.count, buffer.size());
        drained = got.count == 0;
        return noError();
    }

    // Whether any bytes are left.
    Error atEnd(bool& out) {
        if (begin == end) {
            Error error = refill();
            if (error) return error;
        }
        out = begin == end;
        return noError();
    }

    // The next line into `line`; `got` false at the end of the file.
    template <std::size_t Capacity>
    Error next(StoredLine<Capacity>& line, bool& got) {
        got = false;
        line.length = 0;
        line.carriageReturnBeyond = false;
        bool started = false;
        for (;;) {
            if (begin == end) {
                Error error = refill();
                if (error) return error;
                if (begin == end) {
                    if (started) {
                        got = true;
                        finalLineFeed = false;
                        ++lines;
                    }
                    return noError();
                }
            }
            const char* start = buffer.data() + begin;
            std::size_t available = end - begin;
            const char* newline = static_cast<const char*>(std::memchr(start, '\n', available));
            std::size_t piece = newline ? static_cast<std::size_t>(newline - start) : available;
            std::size_t stored =
                line.length < Capacity
                    ? std::min(piece, Capacity - static_cast<std::size_t>(line.length))
                    : 0;
            if (stored > 0) std::memcpy(line.text + line.length, start, stored);
            if (piece > stored && std::memchr(start + stored, '\r', piece - stored)) {
                line.carriageReturnBeyond = true;
            }
            line.length += piece;
            started = true;
            if (newline) {
                begin += piece + 1;
                got = true;
                finalLineFeed = true;
                ++lines;
                return noError();
            }
            begin = end;
        }
    }
};
