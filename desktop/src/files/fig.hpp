#pragma once
// The .fig container: magic, version, the schema chunk as received and the canvas compressed
// into one zstd frame. The editor encodes both chunks; they are opaque here.

#include "base/error.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::files::fig {

enum class FigKind { Design, Slides, Board };

// "design", "slides" or "board", exactly.
std::optional<FigKind> fig_kind(std::string_view word);
std::string_view magic(FigKind kind);

inline constexpr uint32_t default_version = 101;
inline constexpr int32_t default_level = 3;

struct FigError {
    enum class Kind {
        NoRawBody,
        MissingSchemaLength,
        InvalidSchemaLength,
        SchemaLengthPastBody,
        MissingOrUnknownKind,
        ChunkTooLarge,
        Compression,
    };
    Kind kind;
    std::string detail; // the zstd error name for Compression

    std::string text() const;
};

// Compresses the canvas at the level (3 when absent, clamped to zstd's bounds) and packs the
// container. A missing zstd context is a panic: memory is exhausted.
base::Result<std::string, FigError> compress_canvas_task(std::string schema, std::string canvas,
                                                         std::optional<int32_t> level, FigKind kind,
                                                         uint32_t version);

} // namespace vantle::files::fig
