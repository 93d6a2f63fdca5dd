// The demo's picture: modem temperature over time with the two thresholds, the host's readings, and
// below it one row of markers per kind (threshold events, radio switches, RF changes, the modem
// leaving, coming back and being found), with bands for the radio off, the modem away, the modem
// back but not yet detected, and the thermal model off. Every event gets its marker; markers at the
// same moment are stacked, never drawn over each other. Plain SVG, no script, so it opens anywhere.
#pragma once

#include <string>
#include <vector>

namespace qavo::harness {

struct PlotSample {
    double t = 0;
    double celsius = 0;
};

struct PlotMarker {
    enum class Kind { ThresholdEvent, RadioOff, RadioOn, RfChange, ModemGone, ModemBack, Recovery };
    double t = 0;
    Kind kind = Kind::ThresholdEvent;
    std::string label;
};

struct PlotSpan {
    enum class Kind { RadioOff, ModemAbsent, Undetected, ModelOff };
    double from = 0;
    double to = 0;
    Kind kind = Kind::RadioOff;
};

struct ThermalPlot {
    std::string title;
    double duration = 0;               // seconds shown on the x axis
    double lowerThreshold = 0;         // PAT0, °C
    double upperThreshold = 0;         // PAT1, °C
    std::vector<PlotSample> modem;     // the modem's own temperature (simulator)
    std::vector<PlotSample> hostReads; // what the host read through "_TMP"
    std::vector<PlotMarker> markers;
    std::vector<PlotSpan> spans;
};

std::string RenderThermalPlot(const ThermalPlot& plot);

// Escapes text for SVG/XML content and attributes.
std::string XmlEscape(const std::string& text);

} // namespace qavo::harness
