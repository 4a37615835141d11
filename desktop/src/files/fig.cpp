/*
 * Builds the bytes of one container from a schema and a canvas held in memory.
 * compress_canvas_task drives the path: compress the canvas, check that both chunk lengths fit in
 * 32 bits, then append magic, version and the two length-prefixed chunks. Calls share no mutable
 * state, since each creates its own zstd context. Failures return as values made by fig_error,
 * except that a context that cannot be created panics.
 */
#include "files/fig.hpp"

#include "base/panic.hpp"
#include "base/unique_handle.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <zstd.h>

namespace vantle::files::fig {

namespace {

using Context = base::UniquePtr<ZSTD_CCtx, ZSTD_freeCCtx>;

std::unexpected<base::Error> zstd_failure(size_t code) {
    return std::unexpected(fig_error(FigError::Compression, ZSTD_getErrorName(code)));
}

// Low byte first whatever the host's byte order: 101 is appended as 65 00 00 00 in hex.
void append_u32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The canvas as one zstd frame with its content size, compressed in one call into room for the
// worst case: no staging buffer, and no growing of the output while it is written.
struct Compressed {
    // Only the first `size` bytes are written; the rest of the allocation is uninitialised and
    // must not be read.
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
};

base::Result<Compressed> compress(const std::string& canvas, std::optional<int32_t> level) {
    const int lowest = ZSTD_minCLevel();
    const int highest = ZSTD_maxCLevel();
    Context context(ZSTD_createCCtx());
    if (!context)
        base::panic("zstd returned null pointer when creating new context");
    // zstd accepts negative levels, so the lower bound comes from the library; 0 passes the clamp
    // and zstd takes it as its own default.
    const int chosen = std::clamp<int>(level.value_or(default_level), lowest, highest);
    auto check = [](size_t code) { return !ZSTD_isError(code); };
    size_t code = ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, chosen);
    if (!check(code))
        return zstd_failure(code);
    if (code = ZSTD_CCtx_setParameter(context.get(), ZSTD_c_contentSizeFlag, 1); !check(code))
        return zstd_failure(code);
    Compressed out;
    const size_t room = ZSTD_compressBound(canvas.size());
    out.bytes = std::make_unique_for_overwrite<char[]>(room);
    code = ZSTD_compress2(context.get(), out.bytes.get(), room, canvas.data(), canvas.size());
    if (!check(code))
        return zstd_failure(code);
    out.size = code;
    return out;
}

} // namespace

std::optional<FigKind> fig_kind(std::string_view word) {
    if (word == "design")
        return FigKind::Design;
    if (word == "slides")
        return FigKind::Slides;
    if (word == "board")
        return FigKind::Board;
    return std::nullopt;
}

// Each magic is exactly eight bytes, which the reserve in compress_canvas_task counts on.
std::string_view magic(FigKind kind) {
    switch (kind) {
    case FigKind::Design:
        return "fig-kiwi";
    case FigKind::Slides:
        return "fig-deck";
    case FigKind::Board:
        return "fig-jam.";
    }
    return "fig-kiwi";
}

namespace {

// `detail` matters only for Compression; the other kinds have fixed sentences and ignore it.
std::string fig_sentence(FigError kind, std::string_view detail) {
    using enum FigError;
    switch (kind) {
    case NoRawBody:
        return "compress_fig_canvas needs a raw request body";
    case MissingSchemaLength:
        return "missing x-fig-schema-length";
    case InvalidSchemaLength:
        return "invalid x-fig-schema-length";
    case SchemaLengthPastBody:
        return "x-fig-schema-length is past the request body";
    case MissingOrUnknownKind:
        return "missing or unknown x-fig-kind";
    case ChunkTooLarge:
        return "a canvas chunk exceeds 4 GiB";
    case Compression:
        return std::string(detail);
    }
    return std::string(detail);
}

} // namespace

base::Error fig_error(FigError kind, std::string_view detail) {
    return base::Error::of(kind, fig_sentence(kind, detail));
}

base::Result<std::string> compress_canvas_task(std::string schema, std::string canvas,
                                               std::optional<int32_t> level, FigKind kind, uint32_t version) {
    auto compressed = compress(canvas, level);
    // Frees the canvas before the container is allocated, which lowers peak memory; clear() could
    // keep the buffer.
    canvas = std::string();
    if (!compressed)
        return std::unexpected(compressed.error());
    constexpr uint64_t limit = std::numeric_limits<uint32_t>::max();
    // Must precede the casts below, which would silently truncate a longer size. The canvas is
    // judged by its compressed size.
    if (schema.size() > limit || compressed->size > limit)
        return std::unexpected(fig_error(FigError::ChunkTooLarge));
    std::string container;
    // 20 is the 8-byte magic plus three 4-byte integers, so a 1000-byte schema and 500-byte frame
    // reserve 1520.
    container.reserve(20 + schema.size() + compressed->size);
    container.append(magic(kind));
    append_u32(container, version);
    append_u32(container, static_cast<uint32_t>(schema.size()));
    container.append(schema);
    append_u32(container, static_cast<uint32_t>(compressed->size));
    container.append(compressed->bytes.get(), compressed->size);
    return container;
}

} // namespace vantle::files::fig
