/*
 * Writes the Graph window's plotted points as comma-separated text and the chart as a PNG, SVG or
 * PDF image, each through a QSaveFile, so the target is replaced only when commit succeeds after
 * every byte is written. CsvText merges the columns by time into rows. ExportCsv and ExportImage
 * open the file, write, then commit or cancel, and turn any failure into one "Cannot write"
 * message. WithFilterExtension and AskSaveFileName supply the path, adding the extension of the
 * chosen dialog filter when the typed name has none.
 */
#include "plot/chart_export.h"

#include "plot/graph_series.h"
#include "kestrix/csv_text.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSvgGenerator>
#include <qcustomplot.h>

#include <algorithm>
#include <limits>

namespace kestrix::gui {

namespace {

void AppendNumber(std::string& out, double v)
{
    // kCsvNumberRoom bounds what WriteCsvNumber may write into the stack buffer; only the
    // characters it reports as written are appended.
    char buf[kCsvNumberRoom];
    out.append(buf, WriteCsvNumber(buf, buf + sizeof buf, v));
}

// Opens `file` for writing, or says why not.
QString Open(QSaveFile& file)
{
    if (!file.open(QIODevice::WriteOnly)) {
        return file.errorString();
    }
    // An empty text stands for success, so callers test isEmpty instead of a separate flag.
    return {};
}

// Renames the finished file into place, or drops it and says why not.
QString Commit(QSaveFile& file)
{
    if (!file.commit()) {
        return file.errorString();
    }
    return {};
}

QString Failed(const QString& path, const QString& why)
{
    // The path is shown with the platform's own separators, for example backslashes on Windows.
    return QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), why);
}

} // namespace

std::string CsvText(const std::vector<CsvColumnPoints>& columns, ViewRange time)
{
    std::string out = "time";
    for (const CsvColumnPoints& c : columns) {
        out.push_back(',');
        AppendCsvCell(out, c.key.toStdString());
    }
    out.push_back('\n');

    // Each column is first cut to its points inside `time`. `most`, the longest cut, only sizes
    // the reserve, at a guess of about 12 characters per cell.
    std::vector<ChartPoints> in;
    std::size_t most = 0;
    in.reserve(columns.size());
    for (const CsvColumnPoints& c : columns) {
        in.push_back(PointsBetween(c.points, time));
        most = std::max(most, in.back().size());
    }
    out.reserve(out.size() + most * (1 + columns.size()) * 12);

    // One cursor per column. Each pass takes the smallest time under any cursor as the row's time
    // and advances every column whose cursor is at that time, so the loop ends once every cursor
    // reaches its column's end. For example, A at 1,2 and B at 2,3 give the rows 1 (A only), 2
    // (both) and 3 (B only). The merge needs each column's points in rising time order.
    std::vector<std::size_t> at(in.size(), 0);
    for (;;) {
        double t = std::numeric_limits<double>::infinity();
        bool any = false;
        for (std::size_t i = 0; i < in.size(); ++i) {
            if (at[i] < in[i].size()) {
                t = any ? std::min(t, in[i][at[i]].key) : in[i][at[i]].key;
                any = true;
            }
        }
        if (!any) {
            break;
        }
        AppendNumber(out, t);
        for (std::size_t i = 0; i < in.size(); ++i) {
            out.push_back(',');
            std::size_t k = at[i];
            const ChartPoints& p = in[i];
            // A column with no point at t leaves its cell empty but keeps the comma, so the later
            // columns stay under their headers.
            if (k >= p.size() || p[k].key != t) {
                continue;
            }
            // Several points at the same time collapse into one cell holding the last of them, and
            // the cursor passes all of them.
            while (k + 1 < p.size() && p[k + 1].key == t) {
                ++k;
            }
            at[i] = k + 1;
            // A null point still uses up its time, but its cell stays empty.
            if (!IsNullPoint(p[k].value)) {
                AppendNumber(out, p[k].value);
            }
        }
        out.push_back('\n');
    }
    return out;
}

QString ExportCsv(const QString& path, const std::vector<CsvColumnPoints>& columns, ViewRange time)
{
    const std::string text = CsvText(columns, time);
    QSaveFile file(path);
    QString why = Open(file);
    if (why.isEmpty()) {
        // On a short write the save file is cancelled, so no partial text replaces the target and
        // commit is never tried.
        if (file.write(text.data(), qint64(text.size())) != qint64(text.size())) {
            why = file.errorString();
            file.cancelWriting();
        } else {
            why = Commit(file);
        }
    }
    return why.isEmpty() ? QString() : Failed(path, why);
}

QString ExportImage(QCustomPlot* chart, const QString& path, QSize size, int pngQuality)
{
    if (size.isEmpty()) {
        size = chart->size();
    }
    const QString ext = QFileInfo(path).suffix().toLower();
    // The extension is checked before the file is opened, so a wrong name leaves no temporary file
    // behind.
    if (ext != QLatin1String("png") && ext != QLatin1String("svg") && ext != QLatin1String("pdf")) {
        return Failed(path, QStringLiteral("the name must end in .png, .svg or .pdf"));
    }
    QSaveFile file(path);
    QString why = Open(file);
    if (!why.isEmpty()) {
        return Failed(path, why);
    }
    bool drawn = false;
    if (ext == QLatin1String("png")) {
        const QImage image = chart->toPixmap(size.width(), size.height()).toImage();
        drawn = image.save(&file, "PNG", pngQuality);
    } else if (ext == QLatin1String("svg")) {
        QSvgGenerator svg;
        svg.setOutputDevice(&file);
        svg.setSize(size);
        // With a view box equal to the size, one SVG unit is one chart pixel.
        svg.setViewBox(QRect(QPoint(0, 0), size));
        svg.setTitle(chart->window()->windowTitle());
        QCPPainter painter;
        drawn = painter.begin(&svg);
        if (drawn) {
            chart->toPainter(&painter, size.width(), size.height());
            drawn = painter.end();
        }
    } else {
        QPdfWriter pdf(&file);
        // At 96 dots per inch the page size is taken in points from `size`. The window and
        // viewport then map the chart, drawn in `size` logical units, onto the whole page with no
        // margin.
        pdf.setResolution(96);
        pdf.setPageSize(QPageSize(QSizeF(size), QPageSize::Point));
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
        QCPPainter painter;
        drawn = painter.begin(&pdf);
        if (drawn) {
            const QRect page = painter.viewport();
            painter.setWindow(0, 0, size.width(), size.height());
            painter.setViewport(page);
            chart->toPainter(&painter, size.width(), size.height());
            drawn = painter.end();
        }
    }
    if (!drawn) {
        file.cancelWriting();
        // A failure of the file device is named as such; otherwise the painter or the image writer
        // failed and the device reports no error.
        return Failed(path, file.error() != QFileDevice::NoError ? file.errorString()
                                                                 : QStringLiteral("the image could not be drawn"));
    }
    why = Commit(file);
    return why.isEmpty() ? QString() : Failed(path, why);
}

QString WithFilterExtension(const QString& name, const QString& filter)
{
    if (name.isEmpty() || !QFileInfo(name).suffix().isEmpty()) {
        return name;
    }
    // Captures the first "*.ext" of the filter, so "PNG image (*.png)" gives "png". "All files
    // (*)" matches nothing and leaves the name as typed.
    static const QRegularExpression firstPattern(QStringLiteral("\\*\\.([^\\s*?;()]+)"));
    const QRegularExpressionMatch m = firstPattern.match(filter);
    if (!m.hasMatch()) {
        return name;
    }
    // "ab." ends in the dot already.
    return (name.endsWith(QLatin1Char('.')) ? name : name + QLatin1Char('.')) + m.captured(1);
}

QString AskSaveFileName(QWidget* parent, const QString& caption, const QString& filters)
{
    QString chosen;
    const QString name = QFileDialog::getSaveFileName(parent, caption, QString(), filters, &chosen);
    // When the dialog reports no selected filter, the first filter of the list is used in its
    // place.
    return WithFilterExtension(name, chosen.isEmpty() ? filters.section(QStringLiteral(";;"), 0, 0) : chosen);
}

} // namespace kestrix::gui
