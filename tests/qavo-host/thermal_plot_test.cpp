// The demo's SVG: thresholds where they belong, every marker drawn, text escaped.
#include <gtest/gtest.h>

#include <regex>

#include "tools/qavo-host/thermal_plot.h"

namespace qavo::harness {
namespace {

// Renders plots to SVG text and searches that text for class names, labels and coordinates.
// Scenario supplies the plot that most tests start from, Count tallies occurrences, and Centres
// and Numbers extract positions with regular expressions. Those expressions rely on the order of
// attributes that RenderThermalPlot writes, so a reordered attribute makes them find nothing; the
// tests therefore check how many matches they got alongside the positions. In SVG, y grows
// downwards, so a smaller y lies higher in the picture.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

ThermalPlot Scenario() {
    ThermalPlot plot;
    // The angle brackets and the ampersand are there for the escaping check.
    plot.title = "modem <1> & thresholds";
    plot.duration = 30;
    plot.lowerThreshold = 45;
    plot.upperThreshold = 55;
    // Gives 101 samples from 0 to 20 s, rising from 38 to 38 + 100 * 0.18 = 56 degrees, so the
    // curve passes both thresholds.
    for (int i = 0; i <= 100; ++i) {
        plot.modem.push_back(PlotSample{i * 0.2, 38 + i * 0.18});
    }
    plot.modem.push_back(PlotSample{27, 40}); // after a gap: a second line
    plot.hostReads = {{1, 38}, {6, 55}};
    // One marker of each kind used here, which is why the drawing test expects each marker class
    // exactly once. A second one of a kind would change those counts.
    plot.markers = {{6, PlotMarker::Kind::ThresholdEvent, "crossed"},
                    {6.1, PlotMarker::Kind::RadioOff, "off"},
                    {12, PlotMarker::Kind::RadioOn, "on"},
                    {14, PlotMarker::Kind::RfChange, "rf"},
                    {16, PlotMarker::Kind::ModemGone, "gone"},
                    {20, PlotMarker::Kind::ModemBack, "back"},
                    {25, PlotMarker::Kind::Recovery, "found"}};
    // One span of each kind as well. The count of band rectangles in a later test is worked out
    // from these four.
    plot.spans = {{6.1, 12, PlotSpan::Kind::RadioOff},
                  {16, 20, PlotSpan::Kind::ModemAbsent},
                  {20, 25, PlotSpan::Kind::Undetected},
                  {14, 16, PlotSpan::Kind::ModelOff}};
    return plot;
}

TEST(ThermalPlotTest, DrawsEveryElementOnce) {
    const std::string svg = RenderThermalPlot(Scenario());
    // Searching backwards from position 0 can only match at the very start, so this checks the
    // prefix.
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    // The closing quote is part of the search; without it the class threshold-label would be
    // counted too.
    EXPECT_EQ(Count(svg, "class=\"threshold\""), 2u);
    EXPECT_EQ(Count(svg, "class=\"modem-temperature\""), 2u) << "a gap in the samples breaks the line";
    EXPECT_EQ(Count(svg, "class=\"host-read\""), 2u);
    EXPECT_EQ(Count(svg, "class=\"marker-threshold\""), 1u);
    EXPECT_EQ(Count(svg, "class=\"marker-radio-off\""), 1u);
    EXPECT_EQ(Count(svg, "class=\"marker-radio-on\""), 1u);
    EXPECT_EQ(Count(svg, "class=\"marker-rf\""), 1u);
    EXPECT_EQ(Count(svg, "class=\"marker-modem-gone\""), 1u);
    EXPECT_EQ(Count(svg, "class=\"marker-modem-back\""), 1u);
    EXPECT_EQ(Count(svg, "class=\"marker-recovery\""), 1u);
    EXPECT_EQ(Count(svg, "class=\"span-radio-off\""), 1u);
    EXPECT_EQ(Count(svg, "class=\"span-absent\""), 1u);
    EXPECT_EQ(Count(svg, "class=\"span-undetected\""), 1u);
    EXPECT_EQ(Count(svg, "class=\"span-model-off\""), 1u);
    // The bands say what they are in the picture, and the legend names every marker.
    EXPECT_NE(svg.find(">back, not yet detected</text>"), std::string::npos);
    EXPECT_NE(svg.find(">model off</text>"), std::string::npos);
    EXPECT_NE(svg.find(">model off: temperature holds</text>"), std::string::npos);
    // The text is framed by the end of one tag and the start of the next, so a longer label that
    // merely contains the words does not count.
    for (const char* entry : {"threshold crossed (event)", "SPPC 1: radio switched off",
                              "SPPC 0: radio switched on", "RF channels changed (event)", "modem unplugged",
                              "modem plugged back in", "detection poll found it"}) {
        EXPECT_NE(svg.find(std::string(">") + entry + "</text>"), std::string::npos) << entry;
    }
    // The title must appear in its escaped form, and the raw markup must appear nowhere.
    EXPECT_NE(svg.find("modem &lt;1&gt; &amp; thresholds"), std::string::npos);
    EXPECT_EQ(svg.find("<1>"), std::string::npos);
}

TEST(ThermalPlotTest, UpperThresholdLiesAboveLowerAndInsideThePlot) {
    const std::string svg = RenderThermalPlot(Scenario());
    const std::regex line("<line x1=\"[0-9.]+\" y1=\"([0-9.]+)\"[^>]*class=\"threshold\"");
    std::vector<double> ys;
    // The iterator keeps a pointer to the expression and positions in the text, so both must be
    // named variables that outlive the loop.
    for (std::sregex_iterator it(svg.begin(), svg.end(), line), end; it != end; ++it) {
        ys.push_back(std::stod((*it)[1]));
    }
    // Stops the test before the two elements are indexed.
    ASSERT_EQ(ys.size(), 2u);
    EXPECT_LT(ys[0], ys[1]) << "upper (55) is drawn first and higher up";
    // Both lines must fall between y 60 and 500, the bounds this test sets for the plot area.
    for (const double y : ys) {
        EXPECT_GT(y, 60.0);
        EXPECT_LT(y, 500.0);
    }
}

// The marker symbols' centres, in drawing order, for one class.
std::vector<std::pair<double, double>> Centres(const std::string& svg, const std::string& cls) {
    std::vector<std::pair<double, double>> out;
    // The first group is the x of the marker's guide line. The symbol after it is one of three
    // shapes, each with its own group for the height: a circle's cy, a rect's y, or the y of a
    // polygon's first point.
    const std::regex marker(
        "<g class=\"" + cls +
        "\"><line x1=\"([0-9.]+)\"[^>]*/>\\s*<(?:circle cx=\"[0-9.]+\" cy=\"([0-9.]+)\"|rect x=\"[0-9.]+\" "
        "y=\"([0-9.]+)\"|polygon points=\"[0-9.]+,([0-9.]+))");
    for (std::sregex_iterator it(svg.begin(), svg.end(), marker), end; it != end; ++it) {
        // Only one of the three groups takes part in a match. The others are empty, and std::stod
        // would throw on an empty string.
        const std::string y = (*it)[2].matched ? (*it)[2] : (*it)[3].matched ? (*it)[3] : (*it)[4];
        out.emplace_back(std::stod((*it)[1]), std::stod(y));
    }
    return out;
}

TEST(ThermalPlotTest, EventsAtTheSameMomentAreStackedNotOverdrawn) {
    ThermalPlot plot;
    plot.duration = 40;
    plot.lowerThreshold = 45;
    plot.upperThreshold = 55;
    // As in the demo: two RF events of one notification arrive within a millisecond, and a threshold
    // event comes together with the radio switch it causes.
    plot.markers = {{10.000, PlotMarker::Kind::RfChange, "RF_PROFILE_CHANGED"},
                    {10.001, PlotMarker::Kind::RfChange, "RF_CONNECTION_STATUS_CHANGED"},
                    {10.002, PlotMarker::Kind::RfChange, "third"},
                    {30.0, PlotMarker::Kind::RfChange, "later"},
                    {20.0, PlotMarker::Kind::ThresholdEvent, "crossed"},
                    {20.0, PlotMarker::Kind::RadioOff, "off"}};
    const std::string svg = RenderThermalPlot(plot);
    const auto rf = Centres(svg, "marker-rf");
    ASSERT_EQ(rf.size(), 4u) << svg;
    // Compares the three markers within 2 ms of each other, pair by pair: 0 with 1, 0 with 2, 1
    // with 2. The fourth stands 20 s further on and may use the same height as one of them.
    for (size_t i = 0; i < 3; ++i) {
        for (size_t j = i + 1; j < 3; ++j) {
            EXPECT_GE(std::abs(rf[i].second - rf[j].second), 11.0) << i << " and " << j << " overlap";
        }
    }
    const auto threshold = Centres(svg, "marker-threshold");
    const auto radio = Centres(svg, "marker-radio-off");
    ASSERT_EQ(threshold.size(), 1u);
    ASSERT_EQ(radio.size(), 1u);
    // Markers of different kinds at the same moment must be kept apart too, here the two at 20 s.
    EXPECT_GE(std::abs(threshold[0].second - radio[0].second), 11.0);
    // Everything lies inside the picture.
    const std::regex height("<svg [^>]*height=\"([0-9.]+)\"");
    // The match refers into the SVG string rather than copying it, so that string has to stay
    // alive and unchanged while the match is read.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(svg, m, height));
    for (const auto& c : rf) {
        // Leaves 8 units below the position for the lower part of the symbol.
        EXPECT_LT(c.second + 8, std::stod(m[1]));
    }
}

std::vector<double> Numbers(const std::string& svg, const std::string& pattern) {
    std::vector<double> out;
    const std::regex re(pattern);
    for (std::sregex_iterator it(svg.begin(), svg.end(), re), end; it != end; ++it) {
        // Reads the first capture group, so a pattern must put its number there and write further
        // groups as non-capturing.
        out.push_back(std::stod((*it)[1]));
    }
    return out;
}

// Names stand clear: no marker's guide runs through a threshold's name, no grid line or band over a
// band's name, no band behind the time axis's labels; and a band is called what the legend calls it.
TEST(ThermalPlotTest, NamesAndAxisLabelsStandClear) {
    ThermalPlot plot = Scenario();
    // Markers where the threshold names would stand at the right end of the plot.
    plot.markers.push_back({29.5, PlotMarker::Kind::Recovery, "found"});
    plot.markers.push_back({29.0, PlotMarker::Kind::RfChange, "rf"});
    const std::string svg = RenderThermalPlot(plot);

    const std::vector<double> guides = Numbers(svg, "<g class=\"marker-[a-z-]+\"><line x1=\"([0-9.]+)\"");
    // One guide for each marker, 7 from the scenario and 2 added. A lower count would mean that
    // some guides escape the checks below.
    ASSERT_EQ(guides.size(), plot.markers.size());
    const std::regex box(
        "<g class=\"threshold-label\"><rect x=\"([0-9.]+)\" y=\"[0-9.]+\" width=\"([0-9.]+)\"");
    int labels = 0;
    for (std::sregex_iterator it(svg.begin(), svg.end(), box), end; it != end; ++it, ++labels) {
        const double left = std::stod((*it)[1]);
        const double right = left + std::stod((*it)[2]);
        for (const double x : guides) {
            // Touching an edge of the label's box counts as crossing it.
            EXPECT_FALSE(x >= left && x <= right)
                << "a guide at " << x << " crosses [" << left << ", " << right << "]";
        }
    }
    // Without this count the loop could find no label at all and still pass.
    EXPECT_EQ(labels, 2);

    // Band names come after the grid lines, so they are drawn over them.
    EXPECT_GT(svg.find("class=\"band-label\""), svg.rfind("stroke=\"#e6e6e6\""));
    // The group's closing tag right after the text sets the name in the plot apart from the same
    // words in the legend.
    const size_t bandName = svg.find(">modem away</text>\n</g>");
    ASSERT_NE(bandName, std::string::npos) << "the band's name is the legend's";
    // A failed search gives the largest size_t, so a name without a label group before it fails
    // here.
    EXPECT_LT(svg.rfind("<g class=\"band-label\">", bandName), bandName);
    EXPECT_NE(svg.find("font-size=\"12\">modem away</text>"), std::string::npos) << "in the legend too";

    // No band covers the tick labels or the axis title below the plot.
    const std::vector<double> axisText =
        Numbers(svg, "<text x=\"[0-9.]+\" y=\"([0-9.]+)\" text-anchor=\"middle\" "
                     "font-size=\"1[23]\">(?:[0-9]+|time since start)");
    ASSERT_FALSE(axisText.empty());
    // Captures all rectangles of one band group as a single text, which the inner loop then takes
    // apart.
    const std::regex band("<g class=\"span-[a-z-]+\">((?:<rect [^>]*/>)+)</g>");
    const std::regex rect("y=\"([0-9.]+)\" width=\"[0-9.]+\" height=\"([0-9.]+)\"");
    int rects = 0;
    for (std::sregex_iterator it(svg.begin(), svg.end(), band), end; it != end; ++it) {
        // Copied into a string of its own because the inner iterator points into the text it
        // searches, and a temporary would be gone by then.
        const std::string rects_text = (*it)[1];
        for (std::sregex_iterator r(rects_text.begin(), rects_text.end(), rect); r != end; ++r, ++rects) {
            const double top = std::stod((*r)[1]);
            const double bottom = top + std::stod((*r)[2]);
            for (const double y : axisText) {
                // The text's y is its baseline, and the letters are taken to reach 12 units above
                // it. With a band ending at 500, text at 516 starts at 504 and is clear, while
                // text at 510 starts at 498 and overlaps.
                EXPECT_FALSE(y - 12 < bottom && y > top)
                    << "a band spans " << top << ".." << bottom << " behind text at " << y;
            }
        }
    }
    EXPECT_EQ(rects, 8) << "four bands, each in the plot and in the marker rows";
}

TEST(ThermalPlotTest, EmptyPlotStillRenders) {
    ThermalPlot plot;
    // With no samples, markers or spans, a scale worked out from an empty range could divide by
    // zero, which would show up as nan or inf among the coordinates.
    const std::string svg = RenderThermalPlot(plot);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    // The whole text is searched, so a fixed label containing these letters would fail the check
    // as well.
    EXPECT_EQ(svg.find("nan"), std::string::npos);
    EXPECT_EQ(svg.find("inf"), std::string::npos);
}

} // namespace
} // namespace qavo::harness
