// The demo's SVG: thresholds where they belong, every marker drawn, text escaped.
#include <gtest/gtest.h>

#include <regex>

#include "tools/qavo-host/thermal_plot.h"

namespace qavo::harness {
namespace {

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

ThermalPlot Scenario() {
    ThermalPlot plot;
    plot.title = "modem <1> & thresholds";
    plot.duration = 30;
    plot.lowerThreshold = 45;
    plot.upperThreshold = 55;
    for (int i = 0; i <= 100; ++i) {
        plot.modem.push_back(PlotSample{i * 0.2, 38 + i * 0.18});
    }
    plot.modem.push_back(PlotSample{27, 40}); // after a gap: a second line
    plot.hostReads = {{1, 38}, {6, 55}};
    plot.markers = {{6, PlotMarker::Kind::ThresholdEvent, "crossed"},
                    {6.1, PlotMarker::Kind::RadioOff, "off"},
                    {12, PlotMarker::Kind::RadioOn, "on"},
                    {14, PlotMarker::Kind::RfChange, "rf"},
                    {25, PlotMarker::Kind::Recovery, "back"}};
    plot.spans = {{6.1, 12, PlotSpan::Kind::RadioOff}, {16, 25, PlotSpan::Kind::ModemAbsent}};
    return plot;
}

TEST(ThermalPlotTest, DrawsEveryElementOnce) {
    const std::string svg = RenderThermalPlot(Scenario());
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    EXPECT_EQ(Count(svg, "class=\"threshold\""), 2u);
    EXPECT_EQ(Count(svg, "class=\"modem-temperature\""), 2u) << "a gap in the samples breaks the line";
    EXPECT_EQ(Count(svg, "class=\"host-read\""), 2u);
    EXPECT_EQ(Count(svg, "class=\"marker-threshold\""), 1u);
    EXPECT_EQ(Count(svg, "class=\"marker-radio-off\""), 1u);
    EXPECT_EQ(Count(svg, "class=\"marker-radio-on\""), 1u);
    EXPECT_EQ(Count(svg, "class=\"marker-rf\""), 1u);
    EXPECT_EQ(Count(svg, "class=\"marker-recovery\""), 1u);
    EXPECT_EQ(Count(svg, "class=\"span-radio-off\""), 1u);
    EXPECT_EQ(Count(svg, "class=\"span-absent\""), 1u);
    EXPECT_NE(svg.find("modem &lt;1&gt; &amp; thresholds"), std::string::npos);
    EXPECT_EQ(svg.find("<1>"), std::string::npos);
}

TEST(ThermalPlotTest, UpperThresholdLiesAboveLowerAndInsideThePlot) {
    const std::string svg = RenderThermalPlot(Scenario());
    const std::regex line("<line x1=\"[0-9.]+\" y1=\"([0-9.]+)\"[^>]*class=\"threshold\"");
    std::vector<double> ys;
    for (std::sregex_iterator it(svg.begin(), svg.end(), line), end; it != end; ++it) {
        ys.push_back(std::stod((*it)[1]));
    }
    ASSERT_EQ(ys.size(), 2u);
    EXPECT_LT(ys[0], ys[1]) << "upper (55) is drawn first and higher up";
    for (const double y : ys) {
        EXPECT_GT(y, 60.0);
        EXPECT_LT(y, 500.0);
    }
}

TEST(ThermalPlotTest, EmptyPlotStillRenders) {
    ThermalPlot plot;
    const std::string svg = RenderThermalPlot(plot);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    EXPECT_EQ(svg.find("nan"), std::string::npos);
    EXPECT_EQ(svg.find("inf"), std::string::npos);
}

} // namespace
} // namespace qavo::harness
