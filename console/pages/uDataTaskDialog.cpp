/*
 * Lays out a fixed-size task window and keeps its controls in step with a TDataTask. A derived
 * class first creates the controls through the Add builders and then calls ConnectTask, which uses
 * the button pointers. From then on the task posts bare message numbers, and TaskMessage reads the
 * matching value from the task and shows it. The owner stays disabled from the show until an
 * accepted close, which also forgets the calculated size and deletes the dialog.
 */
#include "uDataTaskDialog.h"

#include "QLSkinEdit.h"
#include "QLSkinPanel.h"
#include "QLSkinProgressBar.h"
#include "uConfig.h"
#include "uDataTask.h"
#include "uDialogs.h"
#include "uPageParts.h"
#include "uUtils.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

constexpr int kDialogWidth = 603;
constexpr TColor kCenterColor = 0xF7F7F7;
// TColor holds red in its low byte, as kMsgRed (0x0000FF) does, so this is red 0, green 0xB5, blue
// 0xB5: a teal.
constexpr TColor kSizeColor = 0xB5B500;
constexpr const char* kBusyPicture = "image/Connecting.gif";
constexpr const char* kBusyCloseText = "您正在执行任务，不允许退出！";
constexpr const char* kWrongFolderText = "请选择正确的路径！";
constexpr const char* kBarLabelText = "进度:";

}  // namespace

void TEllipsisLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect area = contentsRect();
    painter.setPen(palette().color(QPalette::WindowText));
    // The ellipsis is worked out at each paint from the current width, so a new text or size needs
    // no extra step.
    painter.drawText(area, int(alignment()),
                     fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
}

TDataTaskDialog::TDataTaskDialog(QWidget* owner, const char* objectName, int clientHeight)
    : QWidget(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), MainHandle(owner)
{
    setObjectName(objectName);
    // The dialogs are laid out for 12-pixel text.
    setFont(SongFont());
    setFixedSize(kDialogWidth, clientHeight);
    pnl_Center = new TQLSkinPanel(this);
    pnl_Center->setObjectName("pnl_Center");
    pnl_Center->SetColor(kCenterColor);
    // No layout follows the window, so the panel takes its rectangle once; the fixed size set
    // above must come first.
    pnl_Center->setGeometry(rect());
}

TDataTaskDialog::~TDataTaskDialog() = default;

void TDataTaskDialog::ConnectTask()
{
    // Queued, so TaskMessage runs in this dialog's thread even when a worker thread emits Posted;
    // widgets may be touched only there.
    if (TDataTask* task = Task())
        connect(task, &TDataTask::Posted, this, &TDataTaskDialog::TaskMessage, Qt::QueuedConnection);
    connect(Btn_CalculateSize, &QPushButton::clicked, this, [this] { CalculateClick(); });
    connect(runButton, &QPushButton::clicked, this, [this] { RunClick(); });
    connect(btn_ViewPath, &QPushButton::clicked, this, [this] { ViewPathClick(); });
}

void TDataTaskDialog::TaskMessage(int message)
{
    const TDataTask* task = Task();
    if (!task)
        return;
    // The numbers belong to the task and are known only at run time, hence comparisons instead of
    // a switch. A number that matches none is ignored.
    const TDataTask::TMessages& m = task->Messages;
    if (message == m.setMax) {
        bar->SetMax(task->MaxPosition());
    } else if (message == m.setPos) {
        bar->SetPosition(task->Position());
    } else if (message == m.status) {
        lbl_bakstatus->setText(task->StatusText());
    } else if (message == m.size) {
        SetWindowTextColor(lbl_InfoSize1, kSizeColor);
        SetLabelText(lbl_InfoSize1, task->SizeText());
    } else if (message == m.busy) {
        LoadImageFile(Image1, ConsolePath(kBusyPicture), "gif");
    } else if (message == m.idle) {
        LoadImageFile(Image1, QString(), "gif");
    } else if (message == m.enable || message == m.disable) {
        // The casts give the braced list one element type. Disabling the group box disables its
        // radio buttons with it.
        for (QWidget* control : {static_cast<QWidget*>(runButton), static_cast<QWidget*>(Btn_CalculateSize),
                                 static_cast<QWidget*>(btn_ViewPath), static_cast<QWidget*>(radioGroup)})
            control->setEnabled(message == m.enable);
    }
}

bool TDataTaskDialog::CanClose()
{
    // The manager's own flag as well: its disable message may still be on its way.
    const TDataTask* task = Task();
    // The buttons cover the opposite delay: when Running() is already false but the enable message
    // is still queued, they refuse the close.
    if (Btn_CalculateSize->isEnabled() && runButton->isEnabled() && !(task && task->Running()))
        return true;
    ShowWarning2(U(kBusyCloseText));
    return false;
}

void TDataTaskDialog::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!MainHandle)
        return;
    // The main window takes no input meanwhile; this window of its own stays enabled.
    MainHandle->setEnabled(false);
    // Disabling the owner has just disabled its children, this dialog included. Qt lets a child be
    // enabled under a disabled parent only if it is a window, so this call must come second.
    setEnabled(true);
}

void TDataTaskDialog::closeEvent(QCloseEvent* event)
{
    if (!CanClose()) {
        event->ignore();
        return;
    }
    event->accept();
    if (MainHandle)
        MainHandle->setEnabled(true);
    ForgetCalculation();
    // Deletion waits for the event loop, because the close is still running on this object.
    deleteLater();
}

QString TDataTaskDialog::ChooseFolder()
{
    QString start = ReadIniValue(ClientConfigFile, "appservice", "DBBackupPath").trimmed();
    if (!QFileInfo(start).isDir())
        start.clear();
    return Dialogs().SelectFolder(this, start, start);
}

QString TDataTaskDialog::CheckedFolder()
{
    const QString folder = edt_FilePath->text().trimmed();
    // An empty result means the user has already been warned, so PrepareRun simply stops.
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        return folder;
    ShowWarning(U(kWrongFolderText));
    return QString();
}

void TDataTaskDialog::StartQuietly(const std::function<void()>& start)
{
    try {
        start();
    } catch (const std::exception&) {
    }
}

void TDataTaskDialog::ClearProgress()
{
    lbl_bakstatus->clear();
    bar->SetPosition(0);
}

int TDataTaskDialog::ItemIndex() const
{
    // The ids are those AddRadioGroup gave in list order; -1 when no item is checked.
    return radioItems->checkedId();
}

void TDataTaskDialog::SetItemIndex(int index)
{
    // An index without a button leaves the choice as it is, so the -1 of ReadClientInt can be
    // passed in directly.
    if (QAbstractButton* item = radioItems->button(index))
        item->setChecked(true);
}

QFont TDataTaskDialog::SongFont()
{
    QFont font(U("宋体"));
    font.setPixelSize(12);
    return font;
}

int TDataTaskDialog::ReadClientInt(const char* key)
{
    bool ok = false;
    const int value = ReadIniValue(ClientConfigFile, "appservice", key).trimmed().toInt(&ok);
    // "3" gives 3, while an empty value or "3a" gives -1.
    return ok ? value : -1;
}

void TDataTaskDialog::SetLabelText(QLabel* label, const QString& text)
{
    label->setText(text);
    // No layout sizes these labels; without this a longer text would be cut at the old width.
    label->adjustSize();
}

QLabel* TDataTaskDialog::AddLabel(const char* name, const char* text, QPoint at)
{
    auto* label = new QLabel(U(text), pnl_Center);
    label->setObjectName(name);
    label->move(at);
    label->adjustSize();
    return label;
}

QPushButton* TDataTaskDialog::AddButton(const char* name, const char* text, const QRect& geometry)
{
    QPushButton* button = MakeButton(pnl_Center, name, text);
    button->setGeometry(geometry);
    return button;
}

void TDataTaskDialog::AddRadioGroup(const char* name, const QRect& geometry,
                                    std::initializer_list<const char*> items, int checked)
{
    radioGroup = new QGroupBox(pnl_Center);
    radioGroup->setObjectName(name);
    radioGroup->setGeometry(geometry);
    radioItems = new QButtonGroup(radioGroup);
    auto* column = new QVBoxLayout(radioGroup);
    column->setContentsMargins(4, 2, 0, 2);
    int id = 0;
    for (const char* text : items) {
        auto* item = new QRadioButton(U(text), radioGroup);
        item->setObjectName(QString("%1_%2").arg(name).arg(id));
        radioItems->addButton(item, id++);
        column->addWidget(item);
    }
    // Needs the buttons in the group already, since it finds the item by its id.
    SetItemIndex(checked);
}

void TDataTaskDialog::AddPathEdit(const QRect& edit, const QRect& button)
{
    edt_FilePath = new TQLSkinEdit(pnl_Center);
    edt_FilePath->setObjectName("edt_FilePath");
    edt_FilePath->setReadOnly(true);
    edt_FilePath->setGeometry(edit);
    btn_ViewPath = AddButton("btn_ViewPath", "浏览", button);
}

void TDataTaskDialog::AddProgress(const QRect& picture, const QRect& status, QPoint barLabel,
                                  const char* barName, const QRect& barRect, const char* runName,
                                  const char* runText, const QRect& run)
{
    Image1 = new QLabel(pnl_Center);
    Image1->setObjectName("Image1");
    Image1->setGeometry(picture);
    lbl_bakstatus = new TEllipsisLabel(pnl_Center);
    lbl_bakstatus->setObjectName("lbl_bakstatus");
    lbl_bakstatus->setGeometry(status);
    AddLabel("lbl_bar1", kBarLabelText, barLabel);
    bar = new TQLSkinProgressBar(pnl_Center);
    bar->setObjectName(barName);
    bar->setGeometry(barRect);
    // The object names differ from dialog to dialog, but the shared code reaches the controls
    // through the same members, bar and runButton.
    runButton = AddButton(runName, runText, run);
}
