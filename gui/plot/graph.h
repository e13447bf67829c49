// Graph window: navdata fields dropped from the NavData window, plotted
// against time over a whole recording or live.
#pragma once

#include <QWidget>

#include "plot/graph_series.h"

#include <functional>
#include <memory>
#include <optional>

class QCPAbstractPlottable;
class QCPAxis;
class QCustomPlot;
class QLabel;
class QPainter;
class QStyleOptionViewItem;

namespace kestrix::gui {

class ChartAxis;
class ChartLanes;
class ChartTools;
class GraphSeries;
class TSCBevel;
class TSCButton;
class TSCCheckBox;
class TSCComboBoxEx;
class TSCFloatSpinEdit;

class AppContext;

class TForm5 : public QWidget {
    Q_OBJECT
public:
    // Builds the window on `context`, the application context it works on.
    explicit TForm5(AppContext& context, QWidget* parent = nullptr);
    ~TForm5() override;

    // The application context the window was built on.
    AppContext& context() const { return context_; }

    // ---- Controls, by their component names.
    QLabel* Label1;                     // "Drag and Drop NavData field"
    TSCComboBoxEx* SCCombobox1;         // the field list
    TSCCheckBox* SCCheckbox1;           // "draw on drop"
    QLabel* Label2;                     // "multiplier"
    TSCFloatSpinEdit* SCFloatSpinEdit1; // multiplier
    TSCButton* SCButton6;               // "OK"
    QLabel* Label3;                     // "order"
    TSCButton* SCButton4;               // "front"
    TSCButton* SCButton2;               // "Del. Selected"
    TSCButton* SCButton1;               // "Delete All"
    TSCBevel* Bevel1;                   // separator
    QLabel* Label4;                     // "scroll time (s)"
    TSCFloatSpinEdit* XframeTime;
    TSCButton* SCButton5; // "Clear Graph"
    TSCButton* SCButton3; // "Draw Graph"
    QCustomPlot* Chart1;
    QLabel* ChartReadout; // the chart tools' readout line

    // ---- Handlers.
    // A field edit named `fieldEditName` dropped on the field list.
    void SCCombobox1DragDrop(const QString& fieldEditName);
    // The same dropped on lane `lane`'s plot area: the field goes there.
    void dropField(const QString& fieldEditName, int lane);
    // Paints item `index` of the field list: its series' colour as a square
    // swatch, then its key.
    void SCCombobox1DrawItem(QPainter* p, const QStyleOptionViewItem& option, int index);
    void SCCombobox1Change();
    void SCFloatSpinEdit1Change();
    void SCButton1Click(); // "Delete All"
    void SCButton2Click(); // "Del. Selected"
    void SCButton3Click(); // "Draw Graph" and "OK"
    void SCButton4Click(); // "front"
    void SCButton5Click(); // "Clear Graph"
    void Chart1ClickAxis(QCPAxis* axis);
    void Chart1ClickSeries(QCPAbstractPlottable* series, int pointIndex);

    // ---- Operations for the other windows.
    // The stream source's effect on this window: "live" disables "Draw
    // Graph" (and "OK") and "draw on drop" and enables the scroll time;
    // "file" does the reverse and gives the bottom axis back its automatic
    // range. The points are left alone (clearAllPoints).
    void setStreamSource(bool live);
    // "Draw Graph" and "OK", always together.
    void setDrawGraphEnabled(bool enabled);
    void setDrawOnDropEnabled(bool enabled);
    void setScrollTimeEnabled(bool enabled);
    void setBottomAxisAutomatic();
    // Empties every series of its points; the fields and series stay.
    void clearAllPoints();
    // Asks for a repaint of the chart on the next turn of the event loop.
    void requestReplot();

    // ---- Lanes.
    // Adds `key` to `lane` (and to the field list), as a drop does.
    int addField(const QString& key, int lane);
    // Removes `lane` with its series (refused for the last time lane).
    bool removeLane(int lane);
    // A new XY plot of two keys at the bottom; false when refused (a full
    // stack, an unknown key: said in a message).
    bool addXyPlot(const QString& xKey, const QString& yKey);
    // Writes or reads a layout file. Reading replaces the lanes, names the
    // keys it does not know in one message, and draws the loaded file in
    // "file" mode; a file that is not a layout is refused with a message
    // and nothing changes. Returns an empty text when done, else why not.
    QString saveLayout(const QString& path);
    QString openLayout(const QString& path);
    // Adds the series of expression `text` to `lane` and draws it over the
    // loaded file in "file" mode. Returns the parser's message when the text
    // is refused (nothing is added), else an empty text.
    QString addExpressionSeries(const QString& text, int lane);
    // Adds a series derived from series i ("Derivative" ... "Absolute
    // value", as the chart's menu names them) into its lane; `parameter`:
    // seconds for a moving average, Hz for a low-pass.
    int addDerivedSeries(int i, DerivedRecipe::Kind kind, double parameter = 0);
    // Ask the operator (stand-ins for the dialogs in tests).
    std::function<bool(const QString& title, const QString& label, double& value)> askNumber;
    std::function<bool(QString& text)> askExpression;
    std::function<QString(const QString& caption, const QString& filter)> openFileName;
    std::function<bool(QString& xKey, QString& yKey)> askXyKeys;

    GraphSeries& series() { return *series_; }
    ChartLanes& lanes() { return *lanes_; }
    ChartAxis& leftAxis() { return *leftAxis_; }
    ChartAxis& bottomAxis() { return *bottomAxis_; }
    ChartTools& tools() { return *tools_; }

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void buildControls();
    // The selected item of the field list, -1 when none.
    int selectedField() const;
    void showSelected();
    bool liveSource() const;
    void syncFieldList();
    void saveLayoutByDialog();
    void openLayoutByDialog();
    void newXyPlotByDialog();
    bool chartDrop(QEvent* e);
    void seriesAnalysis(int i, const QString& action);
    void newExpressionSeriesByDialog(int lane);
    qint64 derivedAt_ = -1; // when the live derived series were last computed

    AppContext& context_;
    ChartAxis* leftAxis_;
    ChartAxis* bottomAxis_;
    std::unique_ptr<GraphSeries> series_;
    ChartTools* tools_;
    ChartLanes* lanes_;
    bool loadingMultiplier_ = false;
    std::optional<double> liveOrigin_; // the first live record's time after Start
};

extern TForm5* Form5;

// AddRecordPoints, the plotting pass of this window (GraphSeries::
// addRecordPoints), is reached through live plotting (session/thread.h).

} // namespace kestrix::gui
