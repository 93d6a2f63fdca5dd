#include "tools/qavo-host/thermal_plot.h"

#include <algorithm>
#include <cmath>

#include "tools/qavo-host/timeline.h"

namespace qavo::harness {

namespace {

constexpr double kWidth = 1100;
constexpr double kHeight = 560;
constexpr double kLeft = 70;
constexpr double kRight = 200; // room for the legend
constexpr double kTop = 60;
constexpr double kBottom = 60;

const char* kModemColour = "#d62728";
const char* kReadColour = "#1f1f1f";
const char* kLowerColour = "#2ca02c";
const char* kUpperColour = "#ff7f0e";
const char* kEventColour = "#9467bd";
const char* kRfColour = "#17becf";
const char* kRadioOffFill = "#cfe2f3";
const char* kAbsentFill = "#f4cccc";

struct Axes {
    double t0 = 0, t1 = 1, c0 = 0, c1 = 1;
    double X(double t) const { return kLeft + (t - t0) / (t1 - t0) * (kWidth - kLeft - kRight); }
    double Y(double c) const { return kTop + (c1 - c) / (c1 - c0) * (kHeight - kTop - kBottom); }
};

std::string Num(double v) {
    return Printf("%.1f", v);
}

Axes ChooseAxes(const ThermalPlot& plot) {
    Axes a;
    a.t1 = plot.duration > 0 ? plot.duration : 1;
    for (const PlotSample& s : plot.modem) {
        a.t1 = std::max(a.t1, s.t);
    }
    double lo = std::min(plot.lowerThreshold, plot.upperThreshold);
    double hi = std::max(plot.lowerThreshold, plot.upperThreshold);
    for (const auto* series : {&plot.modem, &plot.hostReads}) {
        for (const PlotSample& s : *series) {
            lo = std::min(lo, s.celsius);
            hi = std::max(hi, s.celsius);
        }
    }
    // Whole 5-degree steps with a margin, so the grid lines fall on round values.
    a.c0 = std::floor((lo - 3) / 5) * 5;
    a.c1 = std::ceil((hi + 3) / 5) * 5;
    if (a.c1 - a.c0 < 10) {
        a.c1 = a.c0 + 10;
    }
    return a;
}

std::string Line(double x1, double y1, double x2, double y2, const std::string& style) {
    return "<line x1=\"" + Num(x1) + "\" y1=\"" + Num(y1) + "\" x2=\"" + Num(x2) + "\" y2=\"" + Num(y2) +
           "\" " + style + "/>\n";
}

std::string Text(double x, double y, const std::string& text, const std::string& style) {
    return "<text x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" " + style + ">" + XmlEscape(text) + "</text>\n";
}

std::string Grid(const Axes& a) {
    std::string out;
    const double step = a.t1 <= 30 ? 2 : a.t1 <= 90 ? 5 : 10;
    for (double t = 0; t <= a.t1 + 1e-9; t += step) {
        out += Line(a.X(t), kTop, a.X(t), kHeight - kBottom, "stroke=\"#e6e6e6\"");
        out +=
            Text(a.X(t), kHeight - kBottom + 18, Printf("%g", t), "text-anchor=\"middle\" font-size=\"12\"");
    }
    for (double c = a.c0; c <= a.c1 + 1e-9; c += 5) {
        out += Line(kLeft, a.Y(c), kWidth - kRight, a.Y(c), "stroke=\"#e6e6e6\"");
        out += Text(kLeft - 8, a.Y(c) + 4, Printf("%g", c), "text-anchor=\"end\" font-size=\"12\"");
    }
    out += "<rect x=\"" + Num(kLeft) + "\" y=\"" + Num(kTop) + "\" width=\"" + Num(kWidth - kLeft - kRight) +
           "\" height=\"" + Num(kHeight - kTop - kBottom) + "\" fill=\"none\" stroke=\"#888\"/>\n";
    out += Text((kLeft + kWidth - kRight) / 2, kHeight - 18, "time since start (s)",
                "text-anchor=\"middle\" font-size=\"13\"");
    out += "<text transform=\"translate(20," + Num((kTop + kHeight - kBottom) / 2) +
           ") rotate(-90)\" text-anchor=\"middle\" font-size=\"13\">modem temperature (°C)</text>\n";
    return out;
}

std::string Spans(const ThermalPlot& plot, const Axes& a) {
    std::string out;
    for (const PlotSpan& s : plot.spans) {
        const double x0 = a.X(std::max(s.from, a.t0));
        const double x1 = a.X(std::min(s.to, a.t1));
        if (x1 <= x0) {
            continue;
        }
        const bool absent = s.kind == PlotSpan::Kind::ModemAbsent;
        out += "<rect class=\"" + std::string(absent ? "span-absent" : "span-radio-off") + "\" x=\"" +
               Num(x0) + "\" y=\"" + Num(kTop) + "\" width=\"" + Num(x1 - x0) + "\" height=\"" +
               Num(kHeight - kTop - kBottom) + "\" fill=\"" + (absent ? kAbsentFill : kRadioOffFill) +
               "\" opacity=\"0.7\"/>\n";
        out += Text((x0 + x1) / 2, kTop + 16, absent ? "modem unplugged" : "radio off",
                    "text-anchor=\"middle\" font-size=\"12\" fill=\"#555\"");
    }
    return out;
}

std::string Thresholds(const ThermalPlot& plot, const Axes& a) {
    std::string out;
    const struct {
        double c;
        const char* colour;
        const char* name;
    } lines[] = {{plot.upperThreshold, kUpperColour, "PAT1 upper"},
                 {plot.lowerThreshold, kLowerColour, "PAT0 lower"}};
    for (const auto& l : lines) {
        out += Line(kLeft, a.Y(l.c), kWidth - kRight, a.Y(l.c),
                    "class=\"threshold\" stroke=\"" + std::string(l.colour) +
                        "\" stroke-width=\"2\" stroke-dasharray=\"8 5\"");
        out += Text(kWidth - kRight - 6, a.Y(l.c) - 6, Printf("%s %g °C", l.name, l.c),
                    "text-anchor=\"end\" font-size=\"12\" fill=\"" + std::string(l.colour) + "\"");
    }
    return out;
}

std::string Series(const ThermalPlot& plot, const Axes& a) {
    std::string out;
    // A gap of more than two seconds (the modem was away) breaks the line.
    std::string points;
    double last = -1e9;
    auto flush = [&]() {
        if (!points.empty()) {
            out += "<polyline class=\"modem-temperature\" fill=\"none\" stroke=\"" +
                   std::string(kModemColour) + "\" stroke-width=\"2.5\" points=\"" + points + "\"/>\n";
        }
        points.clear();
    };
    for (const PlotSample& s : plot.modem) {
        if (s.t - last > 2.0) {
            flush();
        }
        points += Num(a.X(s.t)) + "," + Num(a.Y(s.celsius)) + " ";
        last = s.t;
    }
    flush();
    for (const PlotSample& s : plot.hostReads) {
        out += "<circle class=\"host-read\" cx=\"" + Num(a.X(s.t)) + "\" cy=\"" + Num(a.Y(s.celsius)) +
               "\" r=\"4\" fill=\"white\" stroke=\"" + kReadColour + "\" stroke-width=\"1.5\"><title>" +
               XmlEscape(Printf("_TMP %g °C at %.1f s", s.celsius, s.t)) + "</title></circle>\n";
    }
    return out;
}

std::string Markers(const ThermalPlot& plot, const Axes& a) {
    std::string out;
    const double base = kHeight - kBottom;
    for (const PlotMarker& m : plot.markers) {
        const double x = a.X(m.t);
        std::string colour = kEventColour;
        std::string cls = "marker-threshold";
        std::string shape;
        switch (m.kind) {
        case PlotMarker::Kind::ThresholdEvent:
            shape = "<polygon points=\"" + Num(x - 6) + "," + Num(kTop - 2) + " " + Num(x + 6) + "," +
                    Num(kTop - 2) + " " + Num(x) + "," + Num(kTop + 8) + "\" fill=\"" + colour + "\"/>";
            break;
        case PlotMarker::Kind::RadioOff:
        case PlotMarker::Kind::RadioOn:
            colour = m.kind == PlotMarker::Kind::RadioOff ? "#1f77b4" : "#2ca02c";
            cls = m.kind == PlotMarker::Kind::RadioOff ? "marker-radio-off" : "marker-radio-on";
            shape = "<rect x=\"" + Num(x - 5) + "\" y=\"" + Num(base - 10) +
                    "\" width=\"10\" height=\"10\" fill=\"" + colour + "\"/>";
            break;
        case PlotMarker::Kind::RfChange:
            colour = kRfColour;
            cls = "marker-rf";
            shape = "<circle cx=\"" + Num(x) + "\" cy=\"" + Num(base - 5) + "\" r=\"5\" fill=\"" + colour +
                    "\"/>";
            break;
        case PlotMarker::Kind::Recovery:
            colour = "#8c564b";
            cls = "marker-recovery";
            shape = "<polygon points=\"" + Num(x) + "," + Num(base - 12) + " " + Num(x + 7) + "," +
                    Num(base - 5) + " " + Num(x) + "," + Num(base + 2) + " " + Num(x - 7) + "," +
                    Num(base - 5) + "\" fill=\"" + colour + "\"/>";
            break;
        }
        out += "<g class=\"" + cls + "\">";
        out +=
            Line(x, kTop, x, base, "stroke=\"" + colour + "\" stroke-width=\"1\" stroke-dasharray=\"3 3\"");
        out += shape;
        out += "<title>" + XmlEscape(Printf("%.1f s: ", m.t) + m.label) + "</title></g>\n";
    }
    return out;
}

std::string Legend() {
    const double x = kWidth - kRight + 20;
    double y = kTop + 10;
    std::string out;
    auto item = [&](const std::string& symbol, const std::string& label) {
        out += symbol + Text(x + 30, y + 4, label, "font-size=\"12\"");
        y += 24;
    };
    item(Line(x, y, x + 22, y, "stroke=\"" + std::string(kModemColour) + "\" stroke-width=\"2.5\""),
         "modem temperature");
    item("<circle cx=\"" + Num(x + 11) + "\" cy=\"" + Num(y) + "\" r=\"4\" fill=\"white\" stroke=\"" +
             kReadColour + "\" stroke-width=\"1.5\"/>",
         "host reads _TMP");
    item(Line(x, y, x + 22, y,
              "stroke=\"" + std::string(kUpperColour) + "\" stroke-width=\"2\" stroke-dasharray=\"8 5\""),
         "upper threshold");
    item(Line(x, y, x + 22, y,
              "stroke=\"" + std::string(kLowerColour) + "\" stroke-width=\"2\" stroke-dasharray=\"8 5\""),
         "lower threshold");
    item("<polygon points=\"" + Num(x + 5) + "," + Num(y - 5) + " " + Num(x + 17) + "," + Num(y - 5) + " " +
             Num(x + 11) + "," + Num(y + 5) + "\" fill=\"" + kEventColour + "\"/>",
         "threshold event");
    item("<rect x=\"" + Num(x + 6) + "\" y=\"" + Num(y - 5) +
             "\" width=\"10\" height=\"10\" fill=\"#1f77b4\"/>",
         "radio switched off");
    item("<rect x=\"" + Num(x + 6) + "\" y=\"" + Num(y - 5) +
             "\" width=\"10\" height=\"10\" fill=\"#2ca02c\"/>",
         "radio switched on");
    item("<circle cx=\"" + Num(x + 11) + "\" cy=\"" + Num(y) + "\" r=\"5\" fill=\"" + kRfColour + "\"/>",
         "RF channels changed");
    item("<polygon points=\"" + Num(x + 11) + "," + Num(y - 7) + " " + Num(x + 18) + "," + Num(y) + " " +
             Num(x + 11) + "," + Num(y + 7) + " " + Num(x + 4) + "," + Num(y) + "\" fill=\"#8c564b\"/>",
         "modem found again");
    item("<rect x=\"" + Num(x) + "\" y=\"" + Num(y - 7) + "\" width=\"22\" height=\"14\" fill=\"" +
             kRadioOffFill + "\"/>",
         "radio off");
    item("<rect x=\"" + Num(x) + "\" y=\"" + Num(y - 7) + "\" width=\"22\" height=\"14\" fill=\"" +
             kAbsentFill + "\"/>",
         "modem unplugged");
    return out;
}

} // namespace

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
    const Axes a = ChooseAxes(plot);
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(kWidth) + "\" height=\"" +
           Num(kHeight) + "\" viewBox=\"0 0 " + Num(kWidth) + " " + Num(kHeight) +
           "\" font-family=\"sans-serif\">\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += Text(kLeft, 30, plot.title, "font-size=\"18\" font-weight=\"bold\"");
    svg += Spans(plot, a);
    svg += Grid(a);
    svg += Thresholds(plot, a);
    svg += Series(plot, a);
    svg += Markers(plot, a);
    svg += Legend();
    svg += "</svg>\n";
    return svg;
}

} // namespace qavo::harness
