/*
 * Builds the self-contained HTML page for `orvex stats --html` from a StatsData as one string. The
 * page has an inline stylesheet, summary cards, SVG charts and tables, with no scripts or external
 * files. StatsPage calls the chart and table builders in page order and joins the markup they
 * return. Text from the database goes through EscapeHtml before it enters the markup; numbers and
 * formatted times are inserted as they are. One palette, indexed by series, colors both the
 * timeline and the bar chart of job names, so a name has the same color in both.
 */
#include "stats_html.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

namespace orvex::tool {
namespace {

// Seven colors: the six charted job names plus "other jobs" each get their own. Indexes beyond
// that wrap around modulo the palette size.
constexpr const char* kColors[] = {"#4e79a7", "#f28e2b", "#e15759", "#76b7b2",
                                   "#59a14f", "#edc948", "#b07aa1"};
// Bar charts draw at most this many rows and report the rest as a count.
constexpr size_t kChartRows = 20;

std::string Number(int64_t value) {
    return std::to_string(value);
}

// SVG coordinates are written with one decimal, which keeps the markup short.
std::string Fixed(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// The smallest 1, 2 or 5 times a power of ten that is at least value (at least 1).
int64_t NiceCeiling(int64_t value) {
    // Worked case: 7 fails 1, 2 and 5 at step 1, then gives 10. Any value of 1 or less gives 1.
    int64_t step = 1;
    for (;;) {
        for (const int64_t factor : {1, 2, 5}) {
            if (step * factor >= value) return step * factor;
        }
        step *= 10;
    }
}

// Uses the largest unit that divides the width exactly, and drops the count when it is one: 7200
// gives "2 hours", 86400 gives "day" and 90 gives "90 seconds".
std::string Duration(int64_t seconds) {
    const auto unit = [&](int64_t size, const char* name) {
        const int64_t count = seconds / size;
        return count == 1 ? std::string(name) : Number(count) + " " + name + "s";
    };
    if (seconds % 86400 == 0) return unit(86400, "day");
    if (seconds % 3600 == 0) return unit(3600, "hour");
    if (seconds % 60 == 0) return unit(60, "minute");
    return unit(1, "second");
}

// Cuts "YYYY-MM-DD HH:MM:SS" to its date for day-wide buckets, to "MM-DD HH:MM" for buckets of a
// minute or more, and otherwise to the time alone.
std::string TimeLabel(int64_t seconds, int64_t bucketSeconds) {
    const std::string full = FormatTime(seconds);  // YYYY-MM-DD HH:MM:SS
    if (bucketSeconds >= 86400) return full.substr(0, 10);
    if (bucketSeconds >= 60) return full.substr(5, 11);
    return full.substr(11);
}

// Draws one stacked bar per bucket, with series stacked upward in series order over horizontal
// grid lines, then time labels under the bars and a legend below the chart.
std::string TimelineChart(const Timeline& line) {
    constexpr double kWidth = 900, kHeight = 320, kLeft = 56, kRight = 44, kTop = 16, kBottom = 40;
    const double plotWidth = kWidth - kLeft - kRight, plotHeight = kHeight - kTop - kBottom;
    int64_t highest = 0;
    for (const auto& bucket : line.buckets) {
        int64_t total = 0;
        for (const int64_t count : bucket) total += count;
        highest = std::max(highest, total);
    }
    // Grid lines at whole numbers of jobs: at most five steps of 1, 2 or 5 times a power of ten.
    const int64_t step = NiceCeiling((highest + 4) / 5);
    // Worked case: a highest total of 37 gives a step of NiceCeiling(8) = 10, 4 steps and a top of
    // 40. A highest of 0 still gives one step and a top of 1, so the scale never divides by zero.
    const int64_t steps = std::max<int64_t>(1, (highest + step - 1) / step);
    const int64_t top = step * steps;
    // The max guards the division for an empty bucket list. Each bar takes 80% of its slot and is
    // always at least one unit wide.
    const double slot = plotWidth / double(std::max<size_t>(line.buckets.size(), 1));
    const double bar = std::max(1.0, slot * 0.8);

    std::string svg =
        "<svg class=\"chart\" viewBox=\"0 0 900 320\" width=\"900\" height=\"320\" "
        "role=\"img\" aria-label=\"Jobs over time\">\n";
    for (int64_t tick = 0; tick <= steps; ++tick) {
        const double y = kTop + plotHeight - plotHeight * double(tick) / double(steps);
        svg += "<line x1=\"" + Fixed(kLeft) + "\" y1=\"" + Fixed(y) + "\" x2=\"" +
               Fixed(kWidth - kRight) + "\" y2=\"" + Fixed(y) + "\" class=\"grid\"/>\n";
        const int64_t value = step * tick;
        svg += "<text x=\"" + Fixed(kLeft - 6) + "\" y=\"" + Fixed(y + 4) +
               "\" class=\"axis\" text-anchor=\"end\">" + Number(value) + "</text>\n";
    }
    // Each stack starts at the baseline and grows upward. Zero counts are skipped, so no empty
    // rectangles are drawn. Each rectangle's title shows the bucket start, the count and the name.
    for (size_t b = 0; b < line.buckets.size(); ++b) {
        const int64_t start = line.first + int64_t(b) * line.bucketSeconds;
        double y = kTop + plotHeight;
        const double x = kLeft + slot * double(b) + (slot - bar) / 2;
        for (size_t s = 0; s < line.series.size(); ++s) {
            const int64_t count = line.buckets[b][s];
            if (count == 0) continue;
            const double height = plotHeight * double(count) / double(top);
            y -= height;
            svg += "<rect x=\"" + Fixed(x) + "\" y=\"" + Fixed(y) + "\" width=\"" + Fixed(bar) +
                   "\" height=\"" + Fixed(height) + "\" fill=\"" + kColors[s % std::size(kColors)] +
                   "\"><title>" +
                   EscapeHtml(FormatTime(start) + ": " + Number(count) + " " + line.series[s]) +
                   "</title></rect>\n";
        }
    }
    // At most six labels, spread evenly with the first and last bucket included: 31 buckets give
    // labels at buckets 0, 6, 12, 18, 24 and 30.
    const size_t labels = std::min<size_t>(line.buckets.size(), 6);
    for (size_t k = 0; k < labels; ++k) {
        const size_t b = labels == 1 ? 0 : k * (line.buckets.size() - 1) / (labels - 1);
        const double x = kLeft + slot * (double(b) + 0.5);
        svg += "<text x=\"" + Fixed(x) + "\" y=\"" + Fixed(kHeight - kBottom + 18) +
               "\" class=\"axis\" text-anchor=\"middle\">" +
               EscapeHtml(
                   TimeLabel(line.first + int64_t(b) * line.bucketSeconds, line.bucketSeconds)) +
               "</text>\n";
    }
    svg += "<line x1=\"" + Fixed(kLeft) + "\" y1=\"" + Fixed(kTop + plotHeight) + "\" x2=\"" +
           Fixed(kWidth - kRight) + "\" y2=\"" + Fixed(kTop + plotHeight) +
           "\" class=\"baseline\"/>\n";
    svg += "</svg>\n<div class=\"legend\">";
    for (size_t s = 0; s < line.series.size(); ++s) {
        svg += std::string("<span><i style=\"background:") + kColors[s % std::size(kColors)] +
               "\"></i>" + EscapeHtml(line.series[s]) + "</span>";
    }
    svg += "</div>\n";
    return svg;
}

// Horizontal bars, one per count (the first kChartRows); colors[i] or colors.back() fills
// row i.
std::string BarChart(const std::vector<Count>& counts, const std::vector<const char*>& colors) {
    // There is a 300-unit label column and up to 520 units of bar. highest starts at 1, so
    // all-zero counts never divide by zero. Each bar is at least 1 unit wide. colors must not be
    // empty when there are rows, because colors.back() is read.
    constexpr double kLabel = 300, kBarSpace = 520, kRow = 24;
    const size_t rows = std::min(counts.size(), kChartRows);
    int64_t highest = 1;
    for (size_t i = 0; i < rows; ++i) highest = std::max(highest, counts[i].count);
    const double height = kRow * double(rows) + 8;
    std::string svg = "<svg class=\"chart\" viewBox=\"0 0 900 " + Fixed(height) +
                      "\" width=\"900\" height=\"" + Fixed(height) + "\">\n";
    for (size_t i = 0; i < rows; ++i) {
        const double y = 4 + kRow * double(i);
        const double width = std::max(1.0, kBarSpace * double(counts[i].count) / double(highest));
        std::string label = counts[i].label;
        // Long labels are cut to 43 characters plus "..." for display; the tooltip keeps the full
        // label.
        if (label.size() > 44) label = label.substr(0, 43) + "...";
        svg += "<text x=\"" + Fixed(kLabel - 8) + "\" y=\"" + Fixed(y + 16) +
               "\" text-anchor=\"end\" class=\"label\">" + EscapeHtml(label) + "</text>";
        svg += "<rect x=\"" + Fixed(kLabel) + "\" y=\"" + Fixed(y + 3) + "\" width=\"" +
               Fixed(width) + "\" height=\"18\" fill=\"" +
               (i < colors.size() ? colors[i] : colors.back()) + "\"><title>" +
               EscapeHtml(counts[i].label) + ": " + Number(counts[i].count) + "</title></rect>";
        svg += "<text x=\"" + Fixed(kLabel + width + 6) + "\" y=\"" + Fixed(y + 16) +
               "\" class=\"label\">" + Number(counts[i].count) + "</text>\n";
    }
    svg += "</svg>\n";
    if (counts.size() > rows)
        svg += "<p class=\"note\">... and " + Number(int64_t(counts.size() - rows)) + " more</p>\n";
    return svg;
}

// Unfinished sessions show dashes for version, jobs and done, and a note in place of their stop
// time. Their start is their earliest recorded time.
std::string SessionsTable(const StatsData& data) {
    std::string html =
        "<table><tr><th>Session</th><th>Version</th><th>Start</th><th>Stop</th>"
        "<th>Masters</th><th>Jobs</th><th>Done</th></tr>\n";
    for (const SessionInfo& s : data.sessions) {
        html += "<tr><td>" + Number(s.session) + "</td><td>" +
                (s.finished ? EscapeHtml(s.version) : "-") + "</td><td>" + FormatTime(s.start) +
                "</td><td>" + (s.finished ? FormatTime(s.stop) : "<em>no end recorded</em>") +
                "</td><td>" + Number(s.masters) + "</td><td>" +
                (s.finished ? Number(s.jobsTotal) : "-") + "</td><td>" +
                (s.finished ? Number(s.jobsDone) : "-") + "</td></tr>\n";
    }
    return html + "</table>\n";
}

// A total of 0 prints "none" in place of a table. Otherwise the given entries are listed, and any
// rows not listed are counted below the table.
std::string ErrorsTable(const std::vector<ErrorEntry>& errors, int64_t total) {
    if (total == 0) return "<p class=\"note\">none</p>\n";
    std::string html = "<table><tr><th>Time</th><th>Session</th><th>Text</th></tr>\n";
    for (const ErrorEntry& error : errors) {
        html += "<tr><td>" + FormatTime(error.time) + "</td><td>" +
                (error.session ? Number(error.session) : "-") + "</td><td>" +
                EscapeHtml(error.text) + "</td></tr>\n";
    }
    html += "</table>\n";
    if (total > int64_t(errors.size())) {
        html +=
            "<p class=\"note\">... and " + Number(total - int64_t(errors.size())) + " older</p>\n";
    }
    return html;
}

// The value and label are inserted without escaping; callers pass numbers and fixed labels.
std::string Card(const std::string& value, const char* label) {
    return "<div class=\"card\"><b>" + value + "</b><span>" + label + "</span></div>";
}

// The stylesheet is embedded in the page, so the written file needs nothing else to display.
constexpr const char* kStyle = R"(
body { font-family: "DejaVu Sans", Verdana, sans-serif; margin: 24px; color: #222; background: #fafafa; }
h1 { font-size: 22px; margin: 0 0 4px; } h2 { font-size: 17px; margin: 28px 0 8px; }
.file { color: #666; font-size: 13px; }
.cards { display: flex; gap: 12px; margin: 16px 0; }
.card { background: #fff; border: 1px solid #ddd; border-radius: 6px; padding: 10px 16px; min-width: 120px; }
.card b { display: block; font-size: 24px; } .card span { color: #666; font-size: 13px; }
.chart { background: #fff; border: 1px solid #ddd; border-radius: 6px; max-width: 100%; height: auto; }
.grid { stroke: #e4e4e4; } .baseline { stroke: #888; }
.axis { font-size: 11px; fill: #555; } .label { font-size: 12px; fill: #333; }
.legend { margin: 6px 0; font-size: 13px; } .legend span { margin-right: 16px; }
.legend i { display: inline-block; width: 12px; height: 12px; margin-right: 5px; vertical-align: -1px; }
table { border-collapse: collapse; background: #fff; font-size: 13px; }
th, td { border: 1px solid #ddd; padding: 4px 10px; text-align: left; } th { background: #f0f0f0; }
.note { color: #666; font-size: 13px; }
)";

}  // namespace

// Escapes the five characters special in HTML text and quoted attributes. The text is scanned byte
// by byte, so multi-byte UTF-8 passes through unchanged.
std::string EscapeHtml(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Sections appear in a fixed order. Empty data gives notes rather than empty charts, and the
// Events section is left out entirely when no events exist.
std::string StatsPage(const StatsData& data) {
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>Orvex slave "
        "statistics: " +
        EscapeHtml(data.file) + "</title>\n<style>" + kStyle + "</style></head>\n<body>\n";
    html += "<h1>Orvex slave statistics</h1>\n<div class=\"file\">" + EscapeHtml(data.file) +
            "</div>\n";
    html += "<div class=\"cards\">" + Card(Number(int64_t(data.sessions.size())), "sessions") +
            Card(Number(data.connections), "master connections") +
            Card(Number(data.jobs), "jobs accepted") +
            Card(Number(data.appErrorCount + data.dbErrorCount), "errors") + "</div>\n";

    html += "<h2>Jobs over time</h2>\n";
    // With no jobs the timeline has no buckets, so the timeline and both job bar charts are
    // replaced by a note.
    if (data.jobs == 0) {
        html += "<p class=\"note\">No jobs were recorded.</p>\n";
    } else {
        html += "<p class=\"note\">Jobs accepted per " + Duration(data.timeline.bucketSeconds) +
                ", by job name (slave's local time).</p>\n" + TimelineChart(data.timeline);
        // The job names keep their colors of the chart above.
        std::vector<const char*> nameColors;
        // There is one color per series. In the bar chart, names beyond the charted six fall back
        // to the last entry, which is the "other jobs" color, matching how the timeline groups
        // them.
        for (size_t i = 0; i < data.timeline.series.size(); ++i)
            nameColors.push_back(kColors[i % std::size(kColors)]);
        html += "<h2>Jobs per job name</h2>\n" + BarChart(data.jobsByName, nameColors);
        // A single-color list makes every bar of the chart that color.
        html += "<h2>Jobs per master</h2>\n" + BarChart(data.jobsByMaster, {kColors[1]});
    }
    html += "<h2>Sessions</h2>\n" + SessionsTable(data);
    html += "<h2>Master connections per address</h2>\n";
    html += data.masterAddresses.empty() ? "<p class=\"note\">none recorded</p>\n"
                                         : BarChart(data.masterAddresses, {kColors[3]});
    if (!data.events.empty()) html += "<h2>Events</h2>\n" + BarChart(data.events, {kColors[4]});
    html += "<h2>Application errors</h2>\n" + ErrorsTable(data.appErrors, data.appErrorCount);
    html += "<h2>Database errors</h2>\n" + ErrorsTable(data.dbErrors, data.dbErrorCount);
    html += "</body></html>\n";
    return html;
}

}  // namespace orvex::tool
