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

enum class FigError {
    NoRawBody,
    MissingSchemaLength,
    InvalidSchemaLength,
    SchemaLengthPastBody,
    MissingOrUnknownKind,
    ChunkTooLarge,
    Compression, // detail: the zstd error name
};

// A failure of `kind` with the sentence the editor is shown.
base::Error fig_error(FigError kind, std::string_view detail = {});

// Compresses the canvas at the level (3 when absent, clamped to zstd's bounds) and packs the
// container. A missing zstd context is a panic: memory is exhausted.
base::Result<std::string> compress_canvas_task(std::string schema, std::string canvas,
                                               std::optional<int32_t> level, FigKind kind, uint32_t version);

} // namespace vantle::files::fig
