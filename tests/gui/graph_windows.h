// The fixture of the chart suites: a fresh application context, the NavData
// and Graph windows on it and a recorder of message boxes for every test
// function, numbers written the C way.
#pragma once

#include "support.h"

#include "navdata/tags.h"
#include "plot/chart_lanes.h"
#include "plot/chart_tools.h"
#include "plot/graph.h"

#include <QLocale>
#include <QObject>

#include <memory>
#include <optional>

namespace kestrix::gui::test {

class GraphWindowsTest : public QObject {
    Q_OBJECT

protected:
    std::optional<AppContext> context;
    std::unique_ptr<MessageRecorder> messages;
    std::unique_ptr<TForm4> navdata;
    std::unique_ptr<TForm5> graph;

    QCustomPlot* chart() const { return graph->Chart1; }
    ChartLanes& lanes() const { return graph->lanes(); }
    ChartTools& tools() const { return graph->tools(); }

protected slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }
    void init()
    {
        context.emplace();
        messages = std::make_unique<MessageRecorder>();
        navdata = std::make_unique<TForm4>(*context);
        graph = std::make_unique<TForm5>(*context);
    }
    void cleanup()
    {
        graph.reset();
        navdata.reset();
        messages.reset();
        context.reset();
    }
};

} // namespace kestrix::gui::test
