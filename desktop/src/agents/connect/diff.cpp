/*
 * Compares two configuration texts line by line after masking both. line_diff strips the shared
 * start, aligns what is left through a table of common lengths, collects the outcome as
 * alternating same and changed runs, and folds long same runs into gaps. The lines are views into
 * the masked texts until fold copies them, so those texts must outlive the runs.
 */
#include "agents/connect/diff.hpp"

#include "agents/connect/redact.hpp"

#include <algorithm>
#include <unordered_map>

namespace vantle::agents::connect::diff {

namespace {

// Lines keep their line feed, so endings take part in the comparison.
std::vector<std::string_view> split_lines(std::string_view text) {
    // "a\nb" gives "a\n" and "b", so a missing final line feed shows as a change; an empty text
    // gives no lines.
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t feed = text.find('\n', start);
        size_t end = feed == std::string_view::npos ? text.size() : feed + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// A carriage return goes only when a line feed followed it. Lines differing just in their endings
// therefore appear as a removal and an addition of the same text.
std::string line_text(std::string_view line) {
    if (line.ends_with('\n')) {
        line.remove_suffix(1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
    }
    return std::string(line);
}

// (a + 1) × (b + 1) above the limit, an overflow counting as above.
bool exceeds_limit(uint64_t a, uint64_t b) {
    // The test by division comes before the product, which could wrap. 1999 by 1999 lines make
    // exactly 4,000,000 cells and pass; 2000 by 1999 make 4,002,000 and do not.
    uint64_t rows = a + 1, columns = b + 1;
    if (rows != 0 && columns > UINT64_MAX / rows)
        return true;
    return rows * columns > table_cell_limit;
}

struct Run {
    bool same;
    std::vector<std::string_view> lines;   // same
    std::vector<std::string_view> removed; // change
    std::vector<std::string_view> added;   // change
};

// Same and change runs strictly alternate, since a line joins the last run when the kind fits.
// Removals and additions that touch share one run, so fold can list all removals first.
class Runs {
  public:
    void same(std::string_view line) {
        if (m_runs.empty() || !m_runs.back().same)
            m_runs.push_back({.same = true});
        m_runs.back().lines.push_back(line);
    }
    void removed(std::string_view line) { change().removed.push_back(line); }
    void added(std::string_view line) { change().added.push_back(line); }
    const std::vector<Run>& runs() const { return m_runs; }

  private:
    Run& change() {
        if (m_runs.empty() || m_runs.back().same)
            m_runs.push_back({.same = false});
        return m_runs.back();
    }
    std::vector<Run> m_runs;
};

// Finds a longest common subsequence and reports each line to `runs` in order. With current a, b
// and next b, c it removes a, keeps b and adds c.
void align(std::span<const std::string_view> current, std::span<const std::string_view> next, Runs& runs) {
    size_t n = current.size(), m = next.size();
    auto all_changed = [&] {
        for (auto line : current)
            runs.removed(line);
        for (auto line : next)
            runs.added(line);
    };
    if (n == 0 || m == 0 || exceeds_limit(n, m))
        return all_changed();
    // Equal lines get the same number, so the table compares numbers rather than texts.
    std::unordered_map<std::string_view, uint32_t> numbers;
    numbers.reserve(n + m);
    auto number = [&](std::string_view line) {
        return numbers.try_emplace(line, static_cast<uint32_t>(numbers.size())).first->second;
    };
    std::vector<uint32_t> a(n), b(m);
    for (size_t k = 0; k < n; ++k)
        a[k] = number(current[k]);
    for (size_t k = 0; k < m; ++k)
        b[k] = number(next[k]);
    size_t width = m + 1;
    // cell(i, j) is the number of lines that current from i and next from j can keep in common.
    // The extra row and column stay zero, standing for a side that is used up.
    std::vector<uint32_t> table((n + 1) * width, 0);
    auto cell = [&](size_t i, size_t j) -> uint32_t& { return table[i * width + j]; };
    // Filled from the end, because each cell needs its neighbours below and to the right.
    for (size_t i = n; i-- > 0;)
        for (size_t j = m; j-- > 0;)
            cell(i, j) = a[i] == b[j] ? cell(i + 1, j + 1) + 1 : std::max(cell(i + 1, j), cell(i, j + 1));
    size_t i = 0, j = 0;
    // Each step goes where more common lines remain; on a tie the new line is taken first.
    while (i < n && j < m) {
        if (a[i] == b[j]) {
            runs.same(current[i]);
            ++i, ++j;
        } else if (cell(i + 1, j) > cell(i, j + 1)) {
            runs.removed(current[i++]);
        } else {
            runs.added(next[j++]);
        }
    }
    for (; i < n; ++i)
        runs.removed(current[i]);
    for (; j < m; ++j)
        runs.added(next[j]);
}

std::vector<ConfigDiffLine> fold(const std::vector<Run>& runs) {
    using Kind = ConfigDiffLine::Kind;
    std::vector<ConfigDiffLine> out;
    for (size_t r = 0; r < runs.size(); ++r) {
        const Run& run = runs[r];
        if (!run.same) {
            for (auto line : run.removed)
                out.push_back({Kind::Remove, line_text(line)});
            for (auto line : run.added)
                out.push_back({Kind::Add, line_text(line)});
            continue;
        }
        // Context is needed only beside a change, so the first run has no lead and the last no
        // trail.
        size_t lead = r > 0 ? context_lines : 0;
        size_t trail = r + 1 < runs.size() ? context_lines : 0;
        size_t size = run.lines.size();
        // A gap in place of one line would save nothing. Between two changes 7 lines are shown
        // whole, while 8 become 3, a gap of 2, and 3.
        if (size <= lead + trail + 1) {
            for (auto line : run.lines)
                out.push_back({Kind::Same, line_text(line)});
            continue;
        }
        for (size_t k = 0; k < lead; ++k)
            out.push_back({Kind::Same, line_text(run.lines[k])});
        out.push_back({Kind::Gap, {}, size - lead - trail});
        for (size_t k = size - trail; k < size; ++k)
            out.push_back({Kind::Same, line_text(run.lines[k])});
    }
    return out;
}

} // namespace

std::optional<LineDiff> line_diff(ConfigFormat format, std::optional<std::string_view> current,
                                  std::string_view next) {
    std::optional<redact::Redacted> masked_current;
    if (current) {
        masked_current = redact::redact_config(format, *current);
        if (!masked_current)
            return std::nullopt;
    }
    auto masked_next = redact::redact_config(format, next);
    if (!masked_next)
        return std::nullopt;

    auto old_lines = masked_current ? split_lines(masked_current->text) : std::vector<std::string_view>{};
    auto new_lines = split_lines(masked_next->text);
    size_t total_old = old_lines.size(), total_new = new_lines.size();

    // The shared start needs no table, which keeps the aligned middle small.
    size_t head = 0;
    while (head < std::min(total_old, total_new) && old_lines[head] == new_lines[head])
        ++head;
    size_t tail = 0;
    // The shared end is cut off only when the middle would still be too large for the table.
    // `most` keeps it from overlapping the start: for x against x, x the start takes the only old
    // line and leaves no end.
    if (exceeds_limit(total_old - head, total_new - head)) {
        size_t most = std::min(total_old, total_new) - head;
        while (tail < most && old_lines[total_old - 1 - tail] == new_lines[total_new - 1 - tail])
            ++tail;
    }

    Runs runs;
    for (size_t k = 0; k < head; ++k)
        runs.same(old_lines[k]);
    align(std::span(old_lines).subspan(head, total_old - head - tail),
          std::span(new_lines).subspan(head, total_new - head - tail), runs);
    for (size_t k = total_old - tail; k < total_old; ++k)
        runs.same(old_lines[k]);

    LineDiff result;
    result.diff.diff = fold(runs.runs());
    // Taken from the unmasked texts, since two different secrets may look alike once masked.
    result.diff.unchanged = current && *current == next;
    result.masked = masked_current ? std::max(masked_current->count, masked_next->count) : masked_next->count;
    return result;
}

nlohmann::ordered_json to_json(const ConfigDiff& diff) {
    using Kind = ConfigDiffLine::Kind;
    auto lines = nlohmann::ordered_json::array();
    for (const auto& line : diff.diff) {
        nlohmann::ordered_json item;
        switch (line.kind) {
        case Kind::Same:
            item["kind"] = "same";
            break;
        case Kind::Add:
            item["kind"] = "add";
            break;
        case Kind::Remove:
            item["kind"] = "remove";
            break;
        case Kind::Gap:
            item["kind"] = "gap";
            break;
        }
        // A gap carries a count and no text, the other kinds the reverse.
        if (line.kind == Kind::Gap)
            item["count"] = line.count;
        else
            item["text"] = line.text;
        lines.push_back(std::move(item));
    }
    nlohmann::ordered_json out;
    out["diff"] = std::move(lines);
    out["unchanged"] = diff.unchanged;
    return out;
}

} // namespace vantle::agents::connect::diff
