/*
 * Supplies the kit's widget classes: buttons with mouse-down/up signals, number fields that
 * validate as the user types, line edits that act as drag sources, owner-drawn combo boxes, radio
 * groups, group boxes with a check box in the caption, a status bar with flashing panels, and an
 * OK/Cancel helper for form dialogs. Both number fields follow one path: every text change runs
 * textEdited, which reads the clamped value and emits valueChanged only when it differs from the
 * last one emitted. Their NumberValidator is rebuilt each time the range, the decimals or the
 * typing limit change. The status bar drives all flashing panels from a single timer.
 */
#include "kit/widgets.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>

#include <QApplication>
#include <QButtonGroup>
#include <QDrag>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QMouseEvent>
#include <QRegularExpressionValidator>
#include <QStyleOptionGroupBox>
#include <QStyledItemDelegate>
#include <QTimer>

#include <cmath>
#include <limits>

namespace kestrix::gui {

// ---------------------------------------------------------------- TSCButton

TSCButton::TSCButton(const QString& caption, QWidget* parent) : QPushButton(parent)
{
    // The raw caption is kept in caption_; only the shown text has its line breaks normalised.
    setCaption(caption);
}

void TSCButton::setCaption(const QString& caption)
{
    caption_ = caption;
    QString shown = caption;
    // CR LF is replaced before a lone CR, so "A\r\nB" becomes "A\nB" and not "A\n\nB".
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    setText(shown);
}

void TSCButton::setColor(const QColor& color)
{
    color_ = color;
    QPalette p = palette();
    // An invalid colour restores the application palette's button colour for this widget.
    if (color.isValid()) {
        p.setColor(QPalette::Button, color);
    } else {
        p.setColor(QPalette::Button, QApplication::palette(this).color(QPalette::Button));
    }
    setPalette(p);
    update();
}

void TSCButton::mousePressEvent(QMouseEvent* e)
{
    // The base handler runs first, so the button's pressed state is already updated when the
    // signal fires; only the left button emits.
    QPushButton::mousePressEvent(e);
    if (e->button() == Qt::LeftButton) {
        emit mouseDown();
    }
}

void TSCButton::mouseReleaseEvent(QMouseEvent* e)
{
    QPushButton::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton) {
        emit mouseUp();
    }
}

// -------------------------------------------------------------- TSCCheckBox

TSCCheckBox::TSCCheckBox(const QString& caption, QWidget* parent) : QCheckBox(caption, parent) {}

// ----------------------------------------------------------- number fields

namespace {

// The keys a spin box would use to step its value.
bool isSpinKey(int key)
{
    return key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp ||
           key == Qt::Key_PageDown;
}

} // namespace

void TSCNumberField::keyPressEvent(QKeyEvent* e)
{
    // Spin keys are accepted and dropped, so they neither step the value nor reach the parent.
    if (isSpinKey(e->key())) {
        e->accept();
        return;
    }
    QLineEdit::keyPressEvent(e);
}

void TSCNumberField::wheelEvent(QWheelEvent* e)
{
    // Ignored, so the wheel event goes to the parent (scrolling the container) instead of changing
    // the value.
    e->ignore();
}

namespace {

// The pattern of a number field, and, when limited, its range: a text whose
// value lies beyond the range, and that more typing could only take further
// away, is refused; one that more digits could still bring inside (below a
// positive minimum) is accepted as unfinished.
class NumberValidator : public QRegularExpressionValidator {
public:
    NumberValidator(const QString& pattern, bool limited, double lo, double hi, QObject* parent)
        : QRegularExpressionValidator(QRegularExpression(pattern), parent), limited_(limited), lo_(lo), hi_(hi)
    {
    }

    State validate(QString& input, int& pos) const override
    {
        // The pattern is checked first; a pattern failure, or an unlimited field, returns its
        // verdict unchanged.
        const State s = QRegularExpressionValidator::validate(input, pos);
        if (s == Invalid || !limited_) {
            return s;
        }
        QString t = input.trimmed();
        // A trailing point is dropped, so "12." is judged as 12.
        if (t.endsWith(QLatin1Char('.'))) {
            t.chop(1);
        }
        if (t.isEmpty()) {
            // Blank text, or a lone point, is unfinished rather than wrong.
            return Intermediate;
        }
        if (t == QLatin1String("-")) {
            // A lone minus is a possible start only when the range allows negatives.
            return lo_ < 0 ? Intermediate : Invalid;
        }
        bool ok = false;
        const double v = QLocale::c().toDouble(t, &ok);
        if (!ok) {
            // Text that matches the pattern but does not parse is left as unfinished.
            return Intermediate;
        }
        // Above the maximum, a non-negative value only grows with more digits and is refused. A
        // negative one can still fall: with a maximum of -5, "-3" may become "-30".
        if (v > hi_) {
            return v >= 0 ? Invalid : Intermediate;
        }
        // Below the minimum, a negative value only falls further and is refused. A positive one
        // can still grow: with a minimum of 10, "1" may become "15".
        if (v < lo_) {
            return v < 0 ? Invalid : Intermediate;
        }
        // Inside the range, the pattern's own verdict stands.
        return s;
    }

private:
    bool limited_;
    double lo_;
    double hi_;
};

} // namespace

void TSCIntSpinEdit::updateValidator()
{
    // The previous validator is deleted first so replaced validators do not pile up as children of
    // the field.
    delete validator();
    // Up to 19 digits, the width of the largest qint64. The range is enforced only when limiting
    // is on and the range reports itself bounded.
    setValidator(new NumberValidator(QStringLiteral("-?[0-9]{0,19}"), limited_ && range_.bounded(),
                                     double(range_.min), double(range_.max), this));
}

void TSCIntSpinEdit::setTypingLimitedToRange(bool on)
{
    limited_ = on;
    updateValidator();
}

void TSCFloatSpinEdit::setTypingLimitedToRange(bool on)
{
    limited_ = on;
    updateValidator();
}

TSCIntSpinEdit::TSCIntSpinEdit(QWidget* parent) : TSCNumberField(parent)
{
    updateValidator();
    setText(QStringLiteral("0"));
    // textChanged fires for typing and for setText alike, so every change of text passes through
    // textEdited.
    connect(this, &QLineEdit::textChanged, this, &TSCIntSpinEdit::textEdited);
}

qint64 TSCIntSpinEdit::clamp(qint64 v) const
{
    if (range_.bounded()) {
        return range_.clamp(v);
    }
    // Without a bounded range the value is held to 32-bit int limits, e.g. 5000000000 becomes
    // 2147483647.
    return std::min<qint64>(std::max<qint64>(v, std::numeric_limits<qint32>::min()),
                            std::numeric_limits<qint32>::max());
}

qint64 TSCIntSpinEdit::value() const
{
    bool ok = false;
    // Text that does not parse (blank, "-") reads as the range minimum.
    const qint64 v = text().trimmed().toLongLong(&ok);
    if (!ok) {
        return range_.min;
    }
    return clamp(v);
}

void TSCIntSpinEdit::setValue(qint64 v)
{
    // A disabled field ignores setValue.
    if (!isEnabled()) {
        return;
    }
    v = clamp(v);
    // Nothing is rewritten when the value would not change, so text such as "007" that already
    // reads as 7 keeps its form.
    if (v == last_ && value() == v) {
        return;
    }
    setText(QString::number(v));
}

void TSCIntSpinEdit::setRange(qint64 minValue, qint64 maxValue)
{
    // textEdited re-reads the text under the new range, so a value that now clamps differently
    // emits valueChanged.
    range_.set(minValue, maxValue);
    updateValidator();
    textEdited();
}

void TSCIntSpinEdit::textEdited()
{
    // The clamped value is compared, so typing past a bound emits nothing further once the clamped
    // value stops changing.
    const qint64 v = value();
    if (v != last_) {
        last_ = v;
        emit valueChanged(v);
    }
}


TSCFloatSpinEdit::TSCFloatSpinEdit(QWidget* parent) : TSCNumberField(parent)
{
    updateValidator();
    setText(QStringLiteral("0"));
    connect(this, &QLineEdit::textChanged, this, &TSCFloatSpinEdit::textEdited);
}

void TSCFloatSpinEdit::updateValidator()
{
    // The number of digits after the point is limited to decimals_; up to 60 digits before it.
    const QString pattern = QStringLiteral("-?[0-9]{0,60}(\\.[0-9]{0,%1})?").arg(decimals_);
    delete validator();
    setValidator(new NumberValidator(pattern, limited_ && range_.bounded(), range_.min, range_.max, this));
}

void TSCFloatSpinEdit::setDecimals(int decimals)
{
    // A negative count is treated as 0.
    decimals_ = std::max(0, decimals);
    updateValidator();
}

double TSCFloatSpinEdit::value() const
{
    bool ok = false;
    const double v = QLocale::c().toDouble(text().trimmed(), &ok);
    // Text that does not parse or is not finite reads as the range minimum.
    if (!ok || !std::isfinite(v)) {
        return range_.min;
    }
    return range_.clamp(v);
}

void TSCFloatSpinEdit::setValue(double v)
{
    // NaN is ignored; other values are clamped first.
    if (!isEnabled() || std::isnan(v)) {
        return;
    }
    v = range_.clamp(v);
    if (v == last_ && value() == v) {
        return;
    }
    // Fixed notation with trailing zeros trimmed: with 3 decimals, 2.5 gives "2.500" then "2.5",
    // and 3.0 gives "3.000", "3." then "3".
    QString t = QString::number(v, 'f', decimals_);
    if (t.contains(QLatin1Char('.'))) {
        while (t.endsWith(QLatin1Char('0'))) {
            t.chop(1);
        }
        if (t.endsWith(QLatin1Char('.'))) {
            t.chop(1);
        }
    }
    // Negative values that round to zero print as "-0": with 2 decimals, -0.0001 gives "-0.00",
    // trimmed to "-0", shown as "0".
    if (t == QLatin1String("-0")) {
        t = QStringLiteral("0");
    }
    setText(t);
}

void TSCFloatSpinEdit::setRange(double minValue, double maxValue)
{
    range_.set(minValue, maxValue);
    updateValidator();
    textEdited();
}

void TSCFloatSpinEdit::textEdited()
{
    const double v = value();
    if (v != last_) {
        last_ = v;
        emit valueChanged(v);
    }
}


// ------------------------------------------------------------- TSCFrameEdit

TSCFrameEdit::TSCFrameEdit(QWidget* parent) : QLineEdit(parent) {}

void TSCFrameEdit::setField(bool field)
{
    // In field mode the edit is read-only, takes no focus, has no context menu and shows no
    // selection; it serves only as a drag source.
    field_ = field;
    setReadOnly(field);
    setFocusPolicy(field ? Qt::NoFocus : Qt::StrongFocus);
    setContextMenuPolicy(field ? Qt::NoContextMenu : Qt::DefaultContextMenu);
    if (field) {
        deselect();
    }
}

void TSCFrameEdit::mousePressEvent(QMouseEvent* e)
{
    if (!field_) {
        QLineEdit::mousePressEvent(e);
        return;
    }
    // The press is consumed so no cursor or selection appears.
    e->accept();
}

void TSCFrameEdit::mouseMoveEvent(QMouseEvent* e)
{
    if (!field_) {
        QLineEdit::mouseMoveEvent(e);
        return;
    }
    e->accept();
    if (!(e->buttons() & Qt::LeftButton) || !isEnabled()) {
        return;
    }
    // The drag begins once the pressed mouse moves: a plain click stays a
    // click. The data has only the private type, so plain text targets (the
    // AT command edit) do not take it.
    auto* drag = new QDrag(this);
    auto* mime = new QMimeData;
    // The payload is the field's object name encoded as UTF-8.
    mime->setData(QString::fromLatin1(kFieldEditMimeType), objectName().toUtf8());
    drag->setMimeData(mime);
    // exec runs until the drop or the cancel; only a copy is offered.
    drag->exec(Qt::CopyAction);
}

void TSCFrameEdit::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (!field_) {
        QLineEdit::mouseDoubleClickEvent(e);
        return;
    }
    e->accept();
}

void TSCFrameEdit::keyPressEvent(QKeyEvent* e)
{
    if (!field_) {
        QLineEdit::keyPressEvent(e);
        return;
    }
    // Ignored, so keys pass on to the parent (for instance to dialog shortcuts).
    e->ignore();
}

// ------------------------------------------------------------ TSCComboBoxEx

namespace {

class OwnerDrawDelegate : public QStyledItemDelegate {
public:
    OwnerDrawDelegate(TSCComboBoxEx* combo) : QStyledItemDelegate(combo), combo_(combo) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        // A set draw function paints the whole item, given by row; without one the default
        // painting is used.
        if (combo_->drawItem()) {
            combo_->drawItem()(painter, option, index.row());
            return;
        }
        QStyledItemDelegate::paint(painter, option, index);
    }

private:
    TSCComboBoxEx* combo_;
};

} // namespace

TSCComboBoxEx::TSCComboBoxEx(QWidget* parent) : QComboBox(parent)
{
    setItemDelegate(new OwnerDrawDelegate(this));
}

void TSCComboBoxEx::addItemWithValue(const QString& text, const QString& valueText)
{
    // The value text is stored as the item's user data, which valueText and setValueText read and
    // write.
    addItem(text, valueText);
}

QString TSCComboBoxEx::valueText(int index) const
{
    return itemData(index).toString();
}

void TSCComboBoxEx::setValueText(int index, const QString& valueText)
{
    setItemData(index, valueText);
}

void TSCComboBoxEx::setDrawItem(DrawItem draw)
{
    draw_ = std::move(draw);
}

// ------------------------------------------------------------ TSCRadioGroup

TSCRadioGroup::TSCRadioGroup(const QString& caption, const QStringList& items, int columns,
                             QWidget* parent)
    : QGroupBox(caption, parent), group_(new QButtonGroup(this)), columns_(std::max(1, columns))
{
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(4, 0, 4, 0);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(0);
    for (int i = 0; i < items.size(); ++i) {
        auto* b = new QRadioButton(items[i], this);
        group_->addButton(b, i);
        buttons_.push_back(b);
        // Items fill the grid row by row: item i goes to row i / columns, column i % columns, so
        // item 3 in 2 columns lands at row 1, column 1.
        grid->addWidget(b, i / columns_, i % columns_);
        connect(b, &QRadioButton::toggled, this, [this, i](bool on) {
            // Only the button being checked emits, and only when the index changes; the uncheck of
            // the previous button is ignored.
            if (on && current_ != i) {
                current_ = i;
                emit changed(i);
            }
        });
    }
}

int TSCRadioGroup::itemIndex() const
{
    return current_;
}

void TSCRadioGroup::setItemIndex(int index)
{
    // Out-of-range or unchanged indexes are ignored; -1 clears the selection.
    if (index < -1 || index >= count() || index == current_) {
        return;
    }
    if (index == -1) {
        // An exclusive group does not allow every button to be unchecked, so exclusivity is lifted
        // while they are cleared.
        group_->setExclusive(false);
        for (auto* b : buttons_) {
            b->setChecked(false);
        }
        group_->setExclusive(true);
        current_ = -1;
        emit changed(-1);
        return;
    }
    // Checking the button lets its toggled handler update current_ and emit changed.
    buttons_[std::size_t(index)]->setChecked(true);
}

QRadioButton* TSCRadioGroup::item(int index) const
{
    return index >= 0 && index < count() ? buttons_[std::size_t(index)] : nullptr;
}

void TSCRadioGroup::setItemEnabled(int index, bool enabled)
{
    if (auto* b = item(index)) {
        b->setEnabled(enabled);
    }
}

bool TSCRadioGroup::isItemEnabled(int index) const
{
    auto* b = item(index);
    return b && b->isEnabled();
}

// -------------------------------------------------------------- TSCGroupBox

TSCGroupBox::TSCGroupBox(const QString& caption, QWidget* parent) : QGroupBox(caption, parent) {}

void TSCGroupBox::setCaptionCheckBox(TSCCheckBox* box)
{
    box_ = box;
    box_->setParent(this);
    // The filled background covers the frame line under the check box.
    box_->setAutoFillBackground(true);
    box_->show();
    placeBox();
}

void TSCGroupBox::placeBox()
{
    if (!box_) {
        return;
    }
    QStyleOptionGroupBox opt;
    initStyleOption(&opt);
    const QRect label = style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, this);
    const QSize hint = box_->sizeHint();
    // Set 4 px right of the caption label, centred on it vertically with a 1 px offset.
    box_->setGeometry(label.right() + 4, label.center().y() - hint.height() / 2 + 1, hint.width(),
                      hint.height());
    box_->raise();
}

void TSCGroupBox::resizeEvent(QResizeEvent* e)
{
    QGroupBox::resizeEvent(e);
    placeBox();
}

void TSCGroupBox::changeEvent(QEvent* e)
{
    QGroupBox::changeEvent(e);
    // The label's rectangle depends on the font and the style, so the box is placed again when
    // either changes.
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) {
        placeBox();
    }
}

// ----------------------------------------------------------- TSCPageControl

TSCPageControl::TSCPageControl(QWidget* parent) : QTabWidget(parent) {}

// ------------------------------------------------------------- TSCStatusBar

TSCStatusBar::TSCStatusBar(QWidget* parent) : QStatusBar(parent), flash_(new QTimer(this))
{
    setSizeGripEnabled(false);
    // Each timeout toggles the flashing panels, so a full on-off cycle takes one second.
    flash_->setInterval(500);
    connect(flash_, &QTimer::timeout, this, &TSCStatusBar::blink);
}

int TSCStatusBar::addPanel(int width, const QString& text)
{
    auto* label = new QLabel(text, this);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setAutoFillBackground(true);
    // A positive width fixes the panel and gives it no stretch; otherwise it stretches to fill the
    // remaining room.
    if (width > 0) {
        label->setFixedWidth(width);
        addWidget(label, 0);
    } else {
        addWidget(label, 1);
    }
    panels_.push_back({label, false, false});
    // The returned index is the panel's position, used by every later panel call.
    return int(panels_.size()) - 1;
}

QLabel* TSCStatusBar::panel(int index) const
{
    return index >= 0 && index < panelCount() ? panels_[std::size_t(index)].label : nullptr;
}

void TSCStatusBar::setPanelText(int index, const QString& text)
{
    if (auto* l = panel(index)) {
        l->setText(text);
    }
}

QString TSCStatusBar::panelText(int index) const
{
    auto* l = panel(index);
    return l ? l->text() : QString();
}

void TSCStatusBar::setPanelFlashing(int index, bool flashing)
{
    if (!panel(index)) {
        return;
    }
    Panel& p = panels_[std::size_t(index)];
    p.flashing = flashing;
    // The highlight starts with the flashing, so a panel lights at once and returns to normal when
    // flashing stops.
    p.highlighted = flashing;
    paintPanel(p);
    // The timer runs only while at least one panel flashes.
    bool any = false;
    for (const auto& q : panels_) {
        any = any || q.flashing;
    }
    if (any && !flash_->isActive()) {
        flash_->start();
    } else if (!any) {
        flash_->stop();
    }
}

bool TSCStatusBar::isPanelFlashing(int index) const
{
    return panel(index) && panels_[std::size_t(index)].flashing;
}

bool TSCStatusBar::isPanelHighlighted(int index) const
{
    return panel(index) && panels_[std::size_t(index)].highlighted;
}

void TSCStatusBar::blink()
{
    for (auto& p : panels_) {
        if (p.flashing) {
            p.highlighted = !p.highlighted;
            paintPanel(p);
        }
    }
}

void TSCStatusBar::paintPanel(Panel& p)
{
    // An unhighlighted panel takes the bar's plain palette again, undoing an earlier highlight.
    QPalette pal = palette();
    if (p.highlighted) {
        pal.setColor(QPalette::Window, pal.color(QPalette::Highlight));
        pal.setColor(QPalette::WindowText, pal.color(QPalette::HighlightedText));
    }
    p.label->setPalette(pal);
}

// ----------------------------------------------------------------- TSCBevel

TSCBevel::TSCBevel(QWidget* parent) : QFrame(parent)
{
    setFrameStyle(QFrame::Box | QFrame::Sunken);
}

void AddOkCancel(QDialog* dialog, QFormLayout* form, std::function<void()> onOk)
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    // A given onOk replaces accept, so the dialog stays open unless onOk closes it.
    if (onOk) {
        QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, std::move(onOk));
    } else {
        QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    }
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The buttons are added as the form's next row, below the rows added so far.
    form->addRow(buttons);
}

} // namespace kestrix::gui
