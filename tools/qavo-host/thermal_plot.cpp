/*
 * Draws a ThermalPlot as one SVG string. RenderThermalPlot first fixes the axes, then lets Place
 * give each marker a row and a lane, and then appends fragments that helpers build from those two
 * results. SVG paints in document order, so the order of those appends decides what covers what.
 * The helpers share only the constants below and keep no state, so the same input gives the same
 * picture.
 */
#include "tools/qavo-host/thermal_plot.h"

#include <algorithm>
#include <cmath>

#include "tools/qavo-host/timeline.h"

namespace qavo::harness {

namespace {

// All sizes are in SVG user units. The plot area is what the side margins leave: 1280 - 150 - 270
// = 860 wide.
constexpr double kWidth = 1280;
constexpr double kLeft = 150;  // room for the marker rows' names
constexpr double kRight = 270; // room for the legend
constexpr double kTop = 60;
constexpr double kPlotHeight = 380;
constexpr double kAxisRoom = 44;   // tick labels and the axis title below the plot
// The tallest symbol, the Recovery diamond, is 14 high, so stacked lanes leave a little air
// between symbols.
constexpr double kLaneHeight = 16; // one line of markers in a row
constexpr double kRowGap = 8;
constexpr double kMarkerWidth = 14; // markers closer than this share no lane
constexpr double kBottomMargin = 20;

// One colour per meaning, none used twice.
const char* kModemColour = "#d62728";     // modem temperature
const char* kReadColour = "#1f1f1f";      // host reads
const char* kUpperColour = "#ff7f0e";     // PAT1
const char* kLowerColour = "#2ca02c";     // PAT0
const char* kEventColour = "#9467bd";     // threshold crossed
const char* kRadioOffColour = "#1f77b4";  // SPPC 1
const char* kRadioOnColour = "#e377c2";   // SPPC 0
const char* kRfColour = "#17becf";        // RF change
const char* kModemMarkColour = "#8c564b"; // unplug, replug, found
const char* kRadioOffFill = "#dbe9f6";
const char* kAbsentFill = "#f6d5d5";
const char* kUndetectedFill = "#fbeec1";
const char* kModelOffFill = "#ececec";

// The enumerators index kRowNames and the arrays in Layout, and their order is the order of the
// rows from top to bottom. kRowCount must stay last, and a new row also needs a name and a
// starting lane count of 1.
enum Row { kThresholdRow, kRadioRow, kRfRow, kModemRow, kRowCount };
const char* kRowNames[kRowCount] = {"threshold crossed", "radio switched", "RF channels", "modem"};

Row RowOf(PlotMarker::Kind kind) {
    switch (kind) {
    case PlotMarker::Kind::ThresholdEvent:
        return kThresholdRow;
    case PlotMarker::Kind::RadioOff:
    case PlotMarker::Kind::RadioOn:
        return kRadioRow;
    case PlotMarker::Kind::RfChange:
        return kRfRow;
    // Unplugged, replugged and found all land in the modem row, told apart by their symbols.
    default:
        return kModemRow;
    }
}

// One decimal is a tenth of a pixel, enough for smooth curves while keeping the file small.
std::string Num(double v) {
    return Printf("%.1f", v);
}

// Maps seconds and degrees to pixels. With t1 = 61.2, X(30.6) is 150 + 0.5 * 860 = 580. Y
// subtracts from c1 because SVG's y grows downwards and hot has to be at the top. Both divide by
// the range, so t1 must exceed t0 and c1 must exceed c0, which ChooseAxes sees to.
struct Axes {
    double t0 = 0, t1 = 1, c0 = 0, c1 = 1;
    double X(double t) const { return kLeft + (t - t0) / (t1 - t0) * (kWidth - kLeft - kRight); }
    double Y(double c) const { return kTop + (c1 - c) / (c1 - c0) * kPlotHeight; }
};

// Modem samples and markers later than the stated duration stretch the time axis. Spans do not:
// SpanEdges cuts them at its end instead.
Axes ChooseAxes(const ThermalPlot& plot) {
    Axes a;
    // A duration of zero or less becomes one second, so X never divides by an empty range.
    a.t1 = plot.duration > 0 ? plot.duration : 1;
    for (const PlotSample& s : plot.modem) {
        a.t1 = std::max(a.t1, s.t);
    }
    for (const PlotMarker& m : plot.markers) {
        a.t1 = std::max(a.t1, m.t);
    }
    // A little room after the last moment, so no marker sits on the frame.
    a.t1 += std::max(0.5, a.t1 * 0.02);
    // Taking the smaller and larger of the two thresholds keeps both in view even when they are
    // given the wrong way round, or when there are no readings at all.
    double lo = std::min(plot.lowerThreshold, plot.upperThreshold);
    double hi = std::max(plot.lowerThreshold, plot.upperThreshold);
    for (const auto* series : {&plot.modem, &plot.hostReads}) {
        for (const PlotSample& s : *series) {
            lo = std::min(lo, s.celsius);
            hi = std::max(hi, s.celsius);
        }
    }
    // Whole 5-degree steps with a margin, so the grid lines fall on round values; room at the top
    // for the bands' names.
    a.c0 = std::floor((lo - 3) / 5) * 5;
    // With values from 40 to 70 the axis runs from floor(37 / 5) * 5 = 35 to ceil(78 / 5) * 5 =
    // 80.
    a.c1 = std::ceil((hi + 8) / 5) * 5;
    if (a.c1 - a.c0 < 10) {
        a.c1 = a.c0 + 10;
    }
    return a;
}

std::string Line(double x1, double y1, double x2, double y2, const std::string& style) {
    return "<line x1=\"" + Num(x1) + "\" y1=\"" + Num(y1) + "\" x2=\"" + Num(x2) + "\" y2=\"" + Num(y2) +
           "\" " + style + "/>\n";
}

// The text is escaped here, so callers pass it raw. The style goes in as it is and must already be
// valid attributes. y is the baseline, not the top of the letters.
std::string Text(double x, double y, const std::string& text, const std::string& style) {
    return "<text x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" " + style + ">" + XmlEscape(text) + "</text>\n";
}

// Unlike Line and Text, this ends without a newline, because callers nest it inside a group or put
// a label right after it.
std::string Rect(double x, double y, double w, double h, const std::string& style) {
    return "<rect x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" width=\"" + Num(w) + "\" height=\"" + Num(h) +
           "\" " + style + "/>";
}

// The marker's symbol centred on (x, y).
std::string Symbol(PlotMarker::Kind kind, double x, double y) {
    // Every shape reaches at most 7 from its centre, which is what kMarkerWidth and kLaneHeight
    // allow for. A larger symbol would need both raised, or neighbours would touch.
    switch (kind) {
    case PlotMarker::Kind::ThresholdEvent:
        return "<polygon points=\"" + Num(x - 6) + "," + Num(y - 5) + " " + Num(x + 6) + "," + Num(y - 5) +
               " " + Num(x) + "," + Num(y + 6) + "\" fill=\"" + kEventColour + "\"/>";
    case PlotMarker::Kind::RadioOff:
        return Rect(x - 5, y - 5, 10, 10, "fill=\"" + std::string(kRadioOffColour) + "\"");
    case PlotMarker::Kind::RadioOn:
        // Switched on is a hollow square and switched off a filled one, so the two differ in shape
        // as well as in colour.
        return Rect(x - 5, y - 5, 10, 10,
                    "fill=\"white\" stroke=\"" + std::string(kRadioOnColour) + "\" stroke-width=\"2.5\"");
    case PlotMarker::Kind::RfChange:
        return "<circle cx=\"" + Num(x) + "\" cy=\"" + Num(y) + "\" r=\"5.5\" fill=\"" + kRfColour + "\"/>";
    case PlotMarker::Kind::ModemGone:
        return "<path d=\"M" + Num(x - 5) + "," + Num(y - 5) + " L" + Num(x + 5) + "," + Num(y + 5) + " M" +
               Num(x + 5) + "," + Num(y - 5) + " L" + Num(x - 5) + "," + Num(y + 5) + "\" stroke=\"" +
               kModemMarkColour + "\" stroke-width=\"2.5\"/>";
    case PlotMarker::Kind::ModemBack:
        return "<path d=\"M" + Num(x - 6) + "," + Num(y) + " L" + Num(x + 6) + "," + Num(y) + " M" + Num(x) +
               "," + Num(y - 6) + " L" + Num(x) + "," + Num(y + 6) + "\" stroke=\"" + kModemMarkColour +
               "\" stroke-width=\"2.5\"/>";
    case PlotMarker::Kind::Recovery:
        return "<polygon points=\"" + Num(x) + "," + Num(y - 7) + " " + Num(x + 7) + "," + Num(y) + " " +
               Num(x) + "," + Num(y + 7) + " " + Num(x - 7) + "," + Num(y) + "\" fill=\"" + kModemMarkColour +
               "\"/>";
    }
    // Each Kind returns above; this is reached only by a value outside the enumeration and draws
    // nothing.
    return {};
}

// The class names a marker's group in the SVG, one per kind and so finer than the rows. Looks come
// from the attributes written beside it, not from these names.
const char* ClassOf(PlotMarker::Kind kind) {
    switch (kind) {
    case PlotMarker::Kind::ThresholdEvent:
        return "marker-threshold";
    case PlotMarker::Kind::RadioOff:
        return "marker-radio-off";
    case PlotMarker::Kind::RadioOn:
        return "marker-radio-on";
    case PlotMarker::Kind::RfChange:
        return "marker-rf";
    case PlotMarker::Kind::ModemGone:
        return "marker-modem-gone";
    case PlotMarker::Kind::ModemBack:
        return "marker-modem-back";
    case PlotMarker::Kind::Recovery:
        return "marker-recovery";
    }
    return "marker";
}

// Colours a marker's guide line. It has to agree with the colour Symbol uses for the same kind, or
// the guide no longer leads the eye to its marker.
const char* ColourOf(PlotMarker::Kind kind) {
    switch (kind) {
    case PlotMarker::Kind::ThresholdEvent:
        return kEventColour;
    case PlotMarker::Kind::RadioOff:
        return kRadioOffColour;
    case PlotMarker::Kind::RadioOn:
        return kRadioOnColour;
    case PlotMarker::Kind::RfChange:
        return kRfColour;
    default:
        return kModemMarkColour;
    }
}

// Where each marker goes: its row, and within the row the first lane where it keeps clear of the
// markers before it, so two events of the same moment stand one above the other.
struct Placed {
    // Points into the plot's own marker list, so a Layout is valid only while that ThermalPlot
    // lives and its markers stay unchanged.
    const PlotMarker* marker;
    double x;
    // Counted from the bottom of the row: lane 0 is the lowest, as LaneY has it.
    int lane;
};

struct Layout {
    std::vector<Placed> placed;
    // Starting at one lane keeps a row without markers at its normal height, so all the row names
    // appear in every picture.
    int lanes[kRowCount] = {1, 1, 1, 1};
    double rowTop[kRowCount] = {};
    double height = 0;
};

// Works on pointers sorted by time, since the plot is const and its markers may come in any order.
Layout Place(const ThermalPlot& plot, const Axes& a) {
    Layout layout;
    std::vector<const PlotMarker*> order;
    for (const PlotMarker& m : plot.markers) {
        order.push_back(&m);
    }
    // The lane search below remembers just the last x per lane, so it needs markers from left to
    // right. A stable sort keeps markers of the same moment in the order given, the first of them
    // lowest.
    std::stable_sort(order.begin(), order.end(),
                     [](const PlotMarker* l, const PlotMarker* r) { return l->t < r->t; });
    // For each row, the x of the latest marker in each lane.
    std::vector<double> laneEnd[kRowCount];
    for (const PlotMarker* m : order) {
        const Row row = RowOf(m->kind);
        const double x = a.X(m->t);
        size_t lane = 0;
        // For markers at x = 300, 305 and 316 in one row, the first takes lane 0, the second is
        // too close (300 > 291) and takes lane 1, and the third fits lane 0 again because 300 is
        // not above 302. Exactly 14 apart still shares a lane.
        while (lane < laneEnd[row].size() && laneEnd[row][lane] > x - kMarkerWidth) {
            ++lane;
        }
        // Every lane was too close, so a new one is opened; it must exist before the assignment
        // below indexes it.
        if (lane == laneEnd[row].size()) {
            laneEnd[row].push_back(x);
        }
        laneEnd[row][lane] = x;
        layout.placed.push_back(Placed{m, x, static_cast<int>(lane)});
        layout.lanes[row] = std::max(layout.lanes[row], static_cast<int>(lane) + 1);
    }
    // The rows start at 60 + 380 + 44 = 484. A row of one lane takes 16 + 8 = 24, so without any
    // stacking the height comes to 484 + 4 * 24 + 20 = 600.
    double y = kTop + kPlotHeight + kAxisRoom;
    for (int row = 0; row < kRowCount; ++row) {
        layout.rowTop[row] = y;
        y += layout.lanes[row] * kLaneHeight + kRowGap;
    }
    layout.height = y + kBottomMargin;
    return layout;
}

// Gives the centre of a lane. In a row at 484 with two lanes, lane 0 is at 484 + 16 + 8 = 508 and
// lane 1 above it at 492.
double LaneY(const Layout& layout, Row row, int lane) {
    return layout.rowTop[row] + (layout.lanes[row] - 1 - lane) * kLaneHeight + kLaneHeight / 2;
}

std::string Grid(const Axes& a) {
    std::string out;
    const double bottom = kTop + kPlotHeight;
    // The limits apply to the axis with its end margin: a 30 second plot has t1 = 30.6 and so
    // already gets steps of 5.
    const double step = a.t1 <= 30 ? 2 : a.t1 <= 90 ? 5 : 10;
    // The tiny tolerance keeps the last line when it should fall exactly on the end of the axis
    // but rounding puts it just past.
    for (double t = 0; t <= a.t1 + 1e-9; t += step) {
        out += Line(a.X(t), kTop, a.X(t), bottom, "stroke=\"#e6e6e6\"");
        out += Text(a.X(t), bottom + 16, Printf("%g", t), "text-anchor=\"middle\" font-size=\"12\"");
    }
    // ChooseAxes puts both ends on multiples of 5, so the first and last lines lie on the frame.
    for (double c = a.c0; c <= a.c1 + 1e-9; c += 5) {
        out += Line(kLeft, a.Y(c), kWidth - kRight, a.Y(c), "stroke=\"#e6e6e6\"");
        out += Text(kLeft - 8, a.Y(c) + 4, Printf("%g", c), "text-anchor=\"end\" font-size=\"12\"");
    }
    // The frame has no fill, since the bands are already painted beneath it and would be hidden.
    out += Rect(kLeft, kTop, kWidth - kLeft - kRight, kPlotHeight, "fill=\"none\" stroke=\"#888\"") + "\n";
    out += Text((kLeft + kWidth - kRight) / 2, bottom + 34, "time since start (s)",
                "text-anchor=\"middle\" font-size=\"13\"");
    // Written out by hand because Text takes only a position. The translate comes first, so the
    // text turns about its own anchor and reads upwards beside the plot.
    out += "<text transform=\"translate(" + Num(kLeft - 44) + "," + Num(kTop + kPlotHeight / 2) +
           ") rotate(-90)\" text-anchor=\"middle\" font-size=\"13\">modem temperature (°C)</text>\n";
    return out;
}

// A band's look and name; the name is the legend's, word for word.
struct BandStyle {
    const char* cls;
    const char* fill;
    const char* label;
    double labelY; // below its neighbour's name, should they meet
};

// The radio's style sits after the switch so that every path returns one. "radio off" and "modem
// away" share the top label height; the other two names go 16 and 32 lower.
BandStyle StyleOf(PlotSpan::Kind kind) {
    switch (kind) {
    case PlotSpan::Kind::RadioOff:
        break;
    case PlotSpan::Kind::ModemAbsent:
        return {"span-absent", kAbsentFill, "modem away", kTop + 16};
    case PlotSpan::Kind::Undetected:
        return {"span-undetected", kUndetectedFill, "back, not yet detected", kTop + 32};
    case PlotSpan::Kind::ModelOff:
        return {"span-model-off", kModelOffFill, "model off", kTop + 48};
    }
    return {"span-radio-off", kRadioOffFill, "radio off", kTop + 16};
}

// The span's left and right edge on the plot; false when it lies outside.
bool SpanEdges(const PlotSpan& s, const Axes& a, double& x0, double& x1) {
    // Clips to the axis. With t1 = 61.2, a span from 50 to 100 ends at the right frame; one from
    // 70 to 100 gets x0 beyond x1 and is dropped, as is a span of no length.
    x0 = a.X(std::max(s.from, a.t0));
    x1 = a.X(std::min(s.to, a.t1));
    return x1 > x0;
}

// The band runs through the plot and the marker rows, so the events inside it read at a glance, but
// not behind the time axis's tick labels and title between them.
std::string Spans(const ThermalPlot& plot, const Axes& a, const Layout& layout) {
    std::string out;
    // The modem row is the last one, so its lowest lane ends the bands; the gap after it stays
    // white.
    const double rowsBottom = layout.rowTop[kModemRow] + layout.lanes[kModemRow] * kLaneHeight;
    for (const PlotSpan& s : plot.spans) {
        double x0 = 0;
        double x1 = 0;
        if (!SpanEdges(s, a, x0, x1)) {
            continue;
        }
        const BandStyle style = StyleOf(s.kind);
        const std::string fill = "fill=\"" + std::string(style.fill) + "\" opacity=\"0.8\"";
        // Two rectangles in one group: one over the plot, one from the first marker row down,
        // leaving the axis room between them clear.
        out += "<g class=\"" + std::string(style.cls) + "\">" + Rect(x0, kTop, x1 - x0, kPlotHeight, fill) +
               Rect(x0, layout.rowTop[0], x1 - x0, rowsBottom - layout.rowTop[0], fill) + "</g>\n";
    }
    return out;
}

// Text on a white box, drawn above lines and bands so none runs through it.
double LabelWidth(const std::string& text) {
    constexpr double kCharWidth = 6.5; // 12 px sans-serif, wide letters included
    // Only an estimate, and size() counts bytes: the degree sign takes two in UTF-8, so its box
    // comes out slightly wide. "PAT1 upper 80 °C" has 17 bytes and gets 17 * 6.5 + 6 = 116.5.
    return static_cast<double>(text.size()) * kCharWidth + 6;
}

std::string Label(double x, double y, const std::string& text, const char* anchor, const std::string& colour,
                  const char* cls) {
    const double width = LabelWidth(text);
    // The box has to follow the anchor, since x is the text's end, middle or start. The extra 6 in
    // the width leaves 3 of padding on either side.
    const double left = std::string(anchor) == "end"      ? x - width + 3
                        : std::string(anchor) == "middle" ? x - width / 2
                                                          : x - 3;
    return "<g class=\"" + std::string(cls) + "\">" +
           Rect(left, y - 12, width, 16, "fill=\"white\" opacity=\"0.85\"") +
           Text(x, y, text,
                "text-anchor=\"" + std::string(anchor) + "\" font-size=\"12\" fill=\"" + colour + "\"") +
           "</g>\n";
}

// Kept apart from Spans because the bands are painted first and their names near the end. Each
// name is centred on the visible part of its span, not on the whole of it.
std::string BandLabels(const ThermalPlot& plot, const Axes& a) {
    std::string out;
    for (const PlotSpan& s : plot.spans) {
        double x0 = 0;
        double x1 = 0;
        if (SpanEdges(s, a, x0, x1)) {
            const BandStyle style = StyleOf(s.kind);
            out += Label((x0 + x1) / 2, style.labelY, style.label, "middle", "#444", "band-label");
        }
    }
    return out;
}

std::string Thresholds(const ThermalPlot& plot, const Axes& a) {
    std::string out;
    for (const auto& l : {std::make_pair(plot.upperThreshold, kUpperColour),
                          std::make_pair(plot.lowerThreshold, kLowerColour)}) {
        out += Line(kLeft, a.Y(l.first), kWidth - kRight, a.Y(l.first),
                    "class=\"threshold\" stroke=\"" + std::string(l.second) +
                        "\" stroke-width=\"2\" stroke-dasharray=\"8 5\"");
    }
    return out;
}

// Each threshold's name right above its line, at the rightmost place no marker's guide crosses.
std::string ThresholdLabels(const ThermalPlot& plot, const Axes& a, const Layout& layout) {
    std::string out;
    const struct {
        double c;
        const char* colour;
        const char* name;
    } lines[] = {{plot.upperThreshold, kUpperColour, "PAT1 upper"},
                 {plot.lowerThreshold, kLowerColour, "PAT0 lower"}};
    for (const auto& l : lines) {
        const std::string text = Printf("%s %g °C", l.name, l.c);
        const double width = LabelWidth(text);
        double right = kWidth - kRight - 6;
        // Guides run the full height of the plot, so only x matters. The box reaches from edge -
        // width + 3 to edge + 3; the test adds 5 of clearance on the left and 2 on the right.
        auto crossed = [&](double edge) {
            return std::any_of(layout.placed.begin(), layout.placed.end(),
                               [&](const Placed& p) { return p.x >= edge - width - 2 && p.x <= edge + 5; });
        };
        // Starts at 1280 - 270 - 6 = 1004 and moves left in steps of 4 until the box is clear or
        // has come close to the left frame.
        while (crossed(right) && right - width > kLeft + 10) {
            right -= 4;
        }
        // The loop also ends when it runs out of room, so the test is repeated to tell the two
        // cases apart.
        if (crossed(right)) {
            right = kWidth - kRight - 6; // nowhere is free: the white box keeps it readable
        }
        out += Label(right, a.Y(l.c) - 6, text, "end", l.colour, "threshold-label");
    }
    return out;
}

std::string Series(const ThermalPlot& plot, const Axes& a) {
    std::string out;
    // A gap of more than two seconds (the modem was away) breaks the line.
    std::string points;
    // So far back that the first sample always counts as following a gap; that flush finds no
    // points and writes nothing.
    double last = -1e9;
    // Ends the current piece of the curve as its own polyline. It runs at each gap and once after
    // the loop, without which the last piece would be lost.
    auto flush = [&]() {
        if (!points.empty()) {
            out += "<polyline class=\"modem-temperature\" fill=\"none\" stroke=\"" +
                   std::string(kModemColour) + "\" stroke-width=\"2.5\" points=\"" + points + "\"/>\n";
        }
        points.clear();
    };
    for (const PlotSample& s : plot.modem) {
        // Samples at 10, 11 and 14 s give one piece for the first two and a new one from 14, since
        // 14 - 11 is more than 2.
        if (s.t - last > 2.0) {
            flush();
        }
        points += Num(a.X(s.t)) + "," + Num(a.Y(s.celsius)) + " ";
        last = s.t;
    }
    flush();
    // Drawn after the curve so the circles lie on top of it. The title element is what viewers
    // show as a tooltip.
    for (const PlotSample& s : plot.hostReads) {
        out += "<circle class=\"host-read\" cx=\"" + Num(a.X(s.t)) + "\" cy=\"" + Num(a.Y(s.celsius)) +
               "\" r=\"4\" fill=\"white\" stroke=\"" + kReadColour + "\" stroke-width=\"1.5\"><title>" +
               XmlEscape(Printf("_TMP %g °C at %.1f s", s.celsius, s.t)) + "</title></circle>\n";
    }
    return out;
}

std::string Markers(const Layout& layout) {
    std::string out;
    for (int row = 0; row < kRowCount; ++row) {
        const double mid = layout.rowTop[row] + layout.lanes[row] * kLaneHeight / 2;
        // The separator runs through the middle of the gap, 4 below the row's lowest lane.
        out +=
            Line(kLeft, layout.rowTop[row] + layout.lanes[row] * kLaneHeight + kRowGap / 2, kWidth - kRight,
                 layout.rowTop[row] + layout.lanes[row] * kLaneHeight + kRowGap / 2, "stroke=\"#eeeeee\"");
        out += Text(kLeft - 8, mid + 4, kRowNames[row], "text-anchor=\"end\" font-size=\"12\" fill=\"#444\"");
    }
    for (const Placed& p : layout.placed) {
        const PlotMarker& m = *p.marker;
        const Row row = RowOf(m.kind);
        const double y = LaneY(layout, row, p.lane);
        // Guide, symbol and title share a group, so the tooltip belongs to the line as well as to
        // the symbol.
        out += "<g class=\"" + std::string(ClassOf(m.kind)) + "\">";
        // A faint guide up to the curve, so the moment reads against the temperature.
        out += Line(p.x, kTop, p.x, kTop + kPlotHeight,
                    "stroke=\"" + std::string(ColourOf(m.kind)) +
                        "\" stroke-width=\"1\" stroke-dasharray=\"2 4\" opacity=\"0.6\"");
        out += Symbol(m.kind, p.x, y);
        out += "<title>" + XmlEscape(Printf("%.1f s: ", m.t) + m.label) + "</title></g>\n";
    }
    return out;
}

std::string Legend() {
    const double x = kWidth - kRight + 22;
    double y = kTop + 8;
    std::string out = Text(x, y, "Legend", "font-size=\"13\" font-weight=\"bold\"");
    y += 20;
    // Adds one entry and moves y down by 22, so the order of the calls is the order on the page.
    // The symbol argument is built with y before it moves. RenderThermalPlot reserves room for 15
    // entries, which is the number below; a further entry has to be counted there too.
    auto item = [&](const std::string& symbol, const std::string& label) {
        out += symbol + Text(x + 32, y + 4, label, "font-size=\"12\"");
        y += 22;
    };
    item(Line(x, y, x + 22, y, "stroke=\"" + std::string(kModemColour) + "\" stroke-width=\"2.5\""),
         "modem temperature");
    item("<circle cx=\"" + Num(x + 11) + "\" cy=\"" + Num(y) + "\" r=\"4\" fill=\"white\" stroke=\"" +
             kReadColour + "\" stroke-width=\"1.5\"/>",
         "host reads _TMP");
    item(Line(x, y, x + 22, y,
              "stroke=\"" + std::string(kUpperColour) + "\" stroke-width=\"2\" stroke-dasharray=\"8 5\""),
         "PAT1 upper threshold");
    item(Line(x, y, x + 22, y,
              "stroke=\"" + std::string(kLowerColour) + "\" stroke-width=\"2\" stroke-dasharray=\"8 5\""),
         "PAT0 lower threshold");
    // Symbol draws these as well, so the legend's shapes follow any change to the markers.
    item(Symbol(PlotMarker::Kind::ThresholdEvent, x + 11, y), "threshold crossed (event)");
    item(Symbol(PlotMarker::Kind::RadioOff, x + 11, y), "SPPC 1: radio switched off");
    item(Symbol(PlotMarker::Kind::RadioOn, x + 11, y), "SPPC 0: radio switched on");
    item(Symbol(PlotMarker::Kind::RfChange, x + 11, y), "RF channels changed (event)");
    item(Symbol(PlotMarker::Kind::ModemGone, x + 11, y), "modem unplugged");
    item(Symbol(PlotMarker::Kind::ModemBack, x + 11, y), "modem plugged back in");
    item(Symbol(PlotMarker::Kind::Recovery, x + 11, y), "detection poll found it");
    item(Rect(x, y - 7, 22, 14, "fill=\"" + std::string(kRadioOffFill) + "\""), "radio off");
    item(Rect(x, y - 7, 22, 14, "fill=\"" + std::string(kAbsentFill) + "\""), "modem away");
    item(Rect(x, y - 7, 22, 14, "fill=\"" + std::string(kUndetectedFill) + "\""), "back, not yet detected");
    item(Rect(x, y - 7, 22, 14, "fill=\"" + std::string(kModelOffFill) + "\""),
         "model off: temperature holds");
    return out;
}

} // namespace

// Works byte by byte, which is sound for UTF-8 because the bytes of a multi-byte character never
// equal these ASCII ones. Apostrophes pass through, so attributes must be in double quotes. Text
// must not be escaped already: an "&lt;" would become "&amp;lt;".
std::string XmlEscape(const std::string& text) {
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
        default:
            out += c;
        }
    }
    return out;
}

std::string RenderThermalPlot(const ThermalPlot& plot) {
    // The axes come first because Place turns marker times into x through them, and the layout
    // must be ready before the header because it sets the picture's height.
    const Axes a = ChooseAxes(plot);
    const Layout layout = Place(plot, a);
    // Tall enough for the plot, every marker row and the whole legend: nothing is cut at the frame.
    const double height = std::max(layout.height, kTop + 8 + 20 + 15 * 22 + kBottomMargin);
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(kWidth) + "\" height=\"" + Num(height) +
           "\" viewBox=\"0 0 " + Num(kWidth) + " " + Num(height) + "\" font-family=\"sans-serif\">\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += Text(kLeft, 32, plot.title, "font-size=\"18\" font-weight=\"bold\"");
    // Bands go under everything else; painted later, they would tint the grid and the curve.
    svg += Spans(plot, a, layout);
    svg += Grid(a);
    svg += Thresholds(plot, a);
    svg += Series(plot, a);
    svg += Markers(layout);
    // Names last, on top of every line and band.
    svg += BandLabels(plot, a);
    svg += ThresholdLabels(plot, a, layout);
    svg += Legend();
    svg += "</svg>\n";
    return svg;
}

} // namespace qavo::harness
