/*
 * Lets an administrator edit, check and save the directory login settings, the field mapping and
 * the synchronisation schedule. Each time the console shows the page, LoadPage fills the controls
 * from the stored settings, so unsaved edits are dropped. Saving runs ValidateFields, then
 * SaveLDAPConfig, which locks the form, stores the settings and the schedule, and loads the page
 * again. The mapping tab has its own save button, and an immediate synchronisation is handed to
 * the plug-in. SetFieldsEnabled and the notice label are shared by these paths.
 */
#include "uLDAPOper.h"

#include "QLSkinPanel.h"
#include "QLSkinTabs.h"
#include "QL_LDAPDLL.h"
#include "uConfig.h"
#include "uDialogs.h"
#include "uIMRoot.h"
#include "uPageParts.h"
#include "uUtils.h"
#include "uWebLinks.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QShowEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

constexpr const char* kHeaderText =
    "配置LADP访问时需要的相关信息(LDAP开启后,客户端登录需要通过LDAP的验证)";
constexpr const char* kReadmeText = "LDAP同步介绍";
constexpr const char* kServerTab = "LDAP同步选项";
constexpr const char* kColumnsTab = "高级选项";
constexpr const char* kIsLdapText = "使用LDAP进行身份验证";
constexpr const char* kIsLdapHint = "勾选次项,组织架构将不可增删改";
constexpr const char* kSafeLinkText = "安全连接";
constexpr const char* kAutoSyncText = "自动同步";
constexpr const char* kEveryDayText = "每天";
constexpr const char* kHourText = "点之后同步一次";
constexpr const char* kSyncText = "立刻同步";
constexpr const char* kSaveText = "确定";
constexpr const char* kCancelText = "重置";
constexpr const char* kColumnsNote = "字段映射:(此处字段一般情况下不需要修改,请不要随意编辑)";
constexpr const char* kFieldTitle = "系统字段";
constexpr const char* kAttributeTitle = "LDAP对应字段";
constexpr const char* kColSaveText = "保存";
constexpr const char* kSavingText = "正在保存LDAP相关配置信息";
constexpr const char* kSavedText = "LDAP配置保存成功!";
constexpr const char* kSaveFailedText = "LDAP配置保存失败!";
constexpr const char* kSyncQuestion =
    "同步操作将会丢失您对已经同步过的节点的修改,确定要同步吗?";

constexpr TColor kEnabledEdit = 0xFFFFFF;
constexpr TColor kDisabledEdit = 0xF0F0F0;
// TColor keeps red in its lowest byte, so 0x0000FF is red here, not blue; ToQColor converts it for
// Qt.
constexpr TColor kNoticeColour = 0x0000FF;    // clRed
constexpr TColor kSaveInfoColour = 0x008000;  // clGreen
constexpr int kHours = 24;
constexpr int kNoticeGap = 8;

// Caption, name, length limit and example of each server field, in TLdapField order.
const struct {
    const char* caption;
    const char* name;
    int limit;  // 0: the default
    const char* example;
} kServerFields[] = {
    {"LDAP服务器地址:", "edtServer", 0, "(例如:192.168.1.1)"},
    {"服务器端口:", "edtPort", 15, "(默认端口:389)"},
    {"Base_DN:", "edtBaseDN", 0, "(例如:ou=需同步的根组织单元,dc=您的域,dc=com)"},
    {"筛选条件:", "edtFilter", 0, "默认值:(ObjectClass=*)"},
    {"管理员DN:", "edtUser", 0, "(例如:ouadmin)"},
    {"管理员密码:", "edtPwd", 50, ""},
};

// Changes one role in a copy of the widget's palette, so its other colours stay as they were.
void SetTextColour(QWidget* widget, TColor colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, ToQColor(colour));
    widget->setPalette(palette);
}

// The value column offers the directory attribute names and takes any text.
class TPickListDelegate : public QStyledItemDelegate {
public:
    // Keeps a pointer to the page's list, not a copy. The list is still empty when the delegate is
    // made and is read anew for each editor, so it must outlive the delegate's use.
    TPickListDelegate(const QStringList* pickList, QObject* parent)
        : QStyledItemDelegate(parent), pickList_(pickList)
    {
    }
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                          const QModelIndex&) const override
    {
        auto* list = new QComboBox(parent);
        list->setEditable(true);
        list->addItems(*pickList_);
        return list;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        // The cast holds because createEditor makes nothing but combo boxes. An attribute that is
        // not in the list still appears, since the box is editable.
        static_cast<QComboBox*>(editor)->setCurrentText(index.data().toString());
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override
    {
        model->setData(index, static_cast<QComboBox*>(editor)->currentText());
    }

private:
    const QStringList* pickList_;
};

}  // namespace

TUI_LDAPOper::TUI_LDAPOper(QWidget* parent) : QWidget(parent)
{
    setObjectName("UI_LDAPOper");
    setWindowTitle(U("LDAP设置"));
    setAutoFillBackground(true);
    QVBoxLayout* column = MakePageColumn(this, kHeaderText, "pnlTop");
    // MakePageColumn has to run first: it creates the panel that is looked up here by name.
    auto* header = findChild<TQLSkinPanel*>("pnlTop");
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(8, 0, 12, 0);
    headerRow->addStretch(1);
    lblReadme = new QLabel("<a href=\"#\">" + U(kReadmeText) + "</a>", header);
    lblReadme->setObjectName("lblReadme");
    lblReadme->setCursor(Qt::PointingHandCursor);
    headerRow->addWidget(lblReadme);
    connect(lblReadme, &QLabel::linkActivated, this, [] { ShellOpen(GetLDAPHelpUrl()); });

    pgcLDAP = new TQLSkinPageControl(this);
    pgcLDAP->setObjectName("pgcLDAP");
    pgcLDAP->SetTabHeight(26);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(8, 8, 8, 8);
    body->addWidget(pgcLDAP);
    column->addLayout(body, 1);
    auto* serverSheet = new TQLSkinTabSheet(pgcLDAP);
    serverSheet->setObjectName("tsLDAP");
    serverSheet->SetCaption(U(kServerTab));
    serverSheet->SetColor(clWhite);
    BuildServerTab(serverSheet);
    auto* columnsSheet = new TQLSkinTabSheet(pgcLDAP);
    columnsSheet->setObjectName("tsColumns");
    columnsSheet->SetCaption(U(kColumnsTab));
    columnsSheet->SetColor(clWhite);
    BuildColumnsTab(columnsSheet);

    lblSaveInfo->clear();
    // Filled after BuildColumnsTab has passed the list's address to the delegate, which works
    // because the delegate reads it only when a cell is edited.
    pickList_ = LoadFieldList();
    // Needs the switch and the label made by BuildServerTab. An empty text puts the notice at its
    // resting place beside the switch.
    ShowNotice(QString(), TLdapField::None);
}

QWidget* TUI_LDAPOper::BuildServerTab(QWidget* sheet)
{
    auto* rows = new QVBoxLayout(sheet);
    rows->setContentsMargins(16, 12, 16, 12);

    pnlLDAP = new QWidget(sheet);
    pnlLDAP->setObjectName("pnlLDAP");
    auto* grid = new QGridLayout(pnlLDAP);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(10);
    chkIsLDAP = new QCheckBox(U(kIsLdapText), pnlLDAP);
    chkIsLDAP->setObjectName("chkIsLDAP");
    chkIsLDAP->setToolTip(U(kIsLdapHint));
    grid->addWidget(chkIsLDAP, 0, 0, 1, 3);
    // Uses clicked, which setChecked does not emit. LoadPage therefore calls SetFieldsEnabled
    // itself after it sets the switch.
    connect(chkIsLDAP, &QCheckBox::clicked, this, [this] { SetFieldsEnabled(chkIsLDAP->isChecked()); });
    // Must follow the order of kServerFields, as both are walked together. Grid row 0 holds the
    // switch, so fields start at row 1: the port sits in row 2 and takes edits[1].
    QLineEdit** edits[] = {&edtServer, &edtPort, &edtBaseDN, &edtFilter, &edtUser, &edtPwd};
    int row = 1;
    for (const auto& f : kServerFields) {
        // A reference to the member pointer, so the assignment below sets edtServer, edtPort and
        // the others.
        QLineEdit*& edit = *edits[row - 1];
        edit = new QLineEdit(pnlLDAP);
        edit->setObjectName(f.name);
        edit->setMinimumWidth(220);
        if (f.limit)
            edit->setMaxLength(f.limit);
        auto* caption = new QLabel(U(f.caption), pnlLDAP);
        // PlaceNotice uses the buddy to get from a caption to its edit, so this link is needed for
        // more than keyboard access.
        caption->setBuddy(edit);
        fieldCaptions_ << caption;
        grid->addWidget(caption, row, 0);
        grid->addWidget(edit, row, 1);
        grid->addWidget(new QLabel(U(f.example), pnlLDAP), row, 2);
        ++row;
    }
    edtPwd->setEchoMode(QLineEdit::Password);
    edtPwd->setStyleSheet("lineedit-password-character: 42");  // "*"
    chkSafeLink = new QCheckBox(U(kSafeLinkText), pnlLDAP);
    chkSafeLink->setObjectName("chkSafeLink");
    // Hidden, but LoadPage still sets it and InfoFromForm still reads it, so the stored flag goes
    // through a save unchanged.
    chkSafeLink->setVisible(false);
    grid->addWidget(chkSafeLink, row, 1);
    grid->setColumnStretch(2, 1);
    rows->addWidget(pnlLDAP);
    // Lets eventFilter see the panel move or change size, which would otherwise leave the notice
    // at an outdated position.
    pnlLDAP->installEventFilter(this);

    auto* schedule = new QHBoxLayout;
    chkAutoSync = new QCheckBox(U(kAutoSyncText), sheet);
    chkAutoSync->setObjectName("chkAutoSync");
    edtHour = new QComboBox(sheet);
    edtHour->setObjectName("edtHour");
    // Items run from 0 to 23 in order, so an item's index equals its hour. LoadPage relies on this
    // when it selects by index.
    for (int hour = 0; hour < kHours; ++hour)
        edtHour->addItem(QString::number(hour));
    edtHour->setCurrentIndex(0);
    schedule->addWidget(chkAutoSync);
    schedule->addWidget(new QLabel(U(kEveryDayText), sheet));
    schedule->addWidget(edtHour);
    schedule->addWidget(new QLabel(U(kHourText), sheet));
    schedule->addStretch(1);
    rows->addSpacing(12);
    rows->addLayout(schedule);

    auto* sync = new QHBoxLayout;
    btnUserTB = MakeButton(sheet, "btnUserTB", kSyncText);
    lblSaveInfo = new QLabel(sheet);
    lblSaveInfo->setObjectName("lblSaveInfo");
    SetTextColour(lblSaveInfo, kSaveInfoColour);
    sync->addWidget(btnUserTB);
    sync->addSpacing(12);
    sync->addWidget(lblSaveInfo, 1);
    rows->addSpacing(8);
    rows->addLayout(sync);
    rows->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnSave = MakeButton(sheet, "btnSave", kSaveText);
    btnCancel = MakeButton(sheet, "btnCancel", kCancelText);
    buttons->addWidget(btnSave);
    buttons->addWidget(btnCancel);
    rows->addLayout(buttons);

    // Belongs to no layout, so the position set by PlaceNotice is kept. Its filled background
    // hides the example text it may cover.
    lblNotice = new QLabel(sheet);
    lblNotice->setObjectName("lblNotice");
    lblNotice->setAutoFillBackground(true);
    SetTextColour(lblNotice, kNoticeColour);
    // Read again after SetTextColour, so the red text colour is kept when the background is set.
    QPalette palette = lblNotice->palette();
    palette.setColor(QPalette::Window, ToQColor(clWhite));
    lblNotice->setPalette(palette);

    connect(btnSave, &QPushButton::clicked, this, &TUI_LDAPOper::btnSaveClick);
    connect(btnCancel, &QPushButton::clicked, this, &TUI_LDAPOper::btnCancelClick);
    connect(btnUserTB, &QPushButton::clicked, this, &TUI_LDAPOper::btnUserTBClick);
    return sheet;
}

QWidget* TUI_LDAPOper::BuildColumnsTab(QWidget* sheet)
{
    auto* rows = new QVBoxLayout(sheet);
    rows->setContentsMargins(16, 12, 16, 12);
    rows->addWidget(new QLabel(U(kColumnsNote), sheet));
    ValueListEditor1 = new QTableWidget(0, 2, sheet);
    ValueListEditor1->setObjectName("ValueListEditor1");
    ValueListEditor1->setHorizontalHeaderLabels({U(kFieldTitle), U(kAttributeTitle)});
    ValueListEditor1->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    ValueListEditor1->verticalHeader()->hide();
    ValueListEditor1->setSelectionMode(QAbstractItemView::SingleSelection);
    ValueListEditor1->setEditTriggers(QAbstractItemView::AllEditTriggers);
    // Only the attribute column gets the pick list.
    ValueListEditor1->setItemDelegateForColumn(1, new TPickListDelegate(&pickList_, this));
    rows->addWidget(ValueListEditor1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnColSave = MakeButton(sheet, "btnColSave", kColSaveText);
    buttons->addWidget(btnColSave);
    rows->addLayout(buttons);
    connect(btnColSave, &QPushButton::clicked, this, &TUI_LDAPOper::btnColSaveClick);
    return sheet;
}

void TUI_LDAPOper::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Shown by the console, not the window system mapping or restoring the window.
    if (event->spontaneous())
        return;
    LoadPage();
    pgcLDAP->SetTabIndex(0);
}

bool TUI_LDAPOper::eventFilter(QObject* watched, QEvent* event)
{
    // The notice follows the rows of the server panel, once its layout has placed them.
    if (watched == pnlLDAP && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        QMetaObject::invokeMethod(this, &TUI_LDAPOper::PlaceNotice, Qt::QueuedConnection);
    // The event is only observed and goes on to the panel as usual.
    return QWidget::eventFilter(watched, event);
}

void TUI_LDAPOper::LoadPage()
{
    // Any value but "1", a missing one included, counts as off.
    const bool on = ReadIniValue(ServerCfgFile, "LDAP", "LDAPAuthEnable") == "1";
    chkIsLDAP->setChecked(on);
    SetFieldsEnabled(on);
    edtServer->setText(LdapInfo.server);
    edtPort->setText(LdapInfo.port);
    edtBaseDN->setText(LdapInfo.basedn);
    edtFilter->setText(LdapInfo.filter);
    edtUser->setText(LdapInfo.userdn);
    edtPwd->setText(LdapInfo.userpwd);
    chkSafeLink->setChecked(LdapInfo.issafe);
    LoadColumns();
    const TLdapSchedule schedule =
        LoadLdapSchedule(IMRoot && IMRoot->LDAPDLL ? IMRoot->LDAPDLL->ProviderIntf() : nullptr);
    // An hour outside 0 to 23 selects nothing. With 24, for example, the index becomes -1 and the
    // box's text is empty, which SaveSchedule then turns into hour 0.
    edtHour->setCurrentIndex(schedule.hour >= 0 && schedule.hour < kHours ? schedule.hour : -1);
    chkAutoSync->setChecked(schedule.autoSync);
}

void TUI_LDAPOper::LoadColumns()
{
    ValueListEditor1->setRowCount(0);
    // The leading :: is needed: the plain name would find this method instead of the function that
    // reads the mapping.
    for (const auto& [key, attribute] : ::LoadColumns()) {
        const int row = ValueListEditor1->rowCount();
        ValueListEditor1->insertRow(row);
        auto* caption = new QTableWidgetItem(FieldCaption(key));
        // Leaving out ItemIsEditable locks the caption column although the table accepts all edit
        // triggers.
        caption->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        ValueListEditor1->setItem(row, 0, caption);
        ValueListEditor1->setItem(row, 1, new QTableWidgetItem(attribute));
    }
}

// Searches only below pnlLDAP, so the schedule controls and the synchronise button, which sit
// directly on the sheet, are not affected.
void TUI_LDAPOper::SetFieldsEnabled(bool enabled)
{
    for (QLineEdit* edit : pnlLDAP->findChildren<QLineEdit*>()) {
        edit->setEnabled(enabled);
        QPalette palette = edit->palette();
        // Sets the colour for all palette groups, since a disabled edit is painted from the
        // Disabled group.
        palette.setColor(QPalette::All, QPalette::Base,
                         ToQColor(enabled ? kEnabledEdit : kDisabledEdit));
        edit->setPalette(palette);
    }
    // The switch itself stays usable, or LDAP once off could never be turned on again.
    for (QCheckBox* box : pnlLDAP->findChildren<QCheckBox*>())
        box->setEnabled(enabled || box == chkIsLDAP);
    btnColSave->setEnabled(enabled);
}

TLDAPInfo TUI_LDAPOper::InfoFromForm() const
{
    // Trimming happens here, so ValidateFields and SaveLDAPConfig work on the same cleaned values.
    TLDAPInfo info;
    info.server = edtServer->text().trimmed();
    info.port = edtPort->text().trimmed();
    info.basedn = edtBaseDN->text().trimmed();
    info.filter = edtFilter->text().trimmed();
    info.userdn = edtUser->text().trimmed();
    info.userpwd = edtPwd->text().trimmed();
    info.issafe = chkSafeLink->isChecked();
    return info;
}

bool TUI_LDAPOper::ValidateFields()
{
    // With the switch off the fields are not checked, so incomplete settings do not stop LDAP from
    // being turned off.
    const TLdapFieldProblem problem =
        chkIsLDAP->isChecked() ? ValidateLdapFields(InfoFromForm()) : TLdapFieldProblem();
    // Runs on success too, which replaces the notice of an earlier failed check.
    ShowNotice(problem.notice, problem.field);
    return problem.field == TLdapField::None;
}

void TUI_LDAPOper::ShowNotice(const QString& text, TLdapField field)
{
    // The text comes first, then the size, then the position, because PlaceNotice centres the
    // label by its height.
    lblNotice->setText(text);
    lblNotice->adjustSize();
    noticeField_ = field;
    PlaceNotice();
}

void TUI_LDAPOper::PlaceNotice()
{
    QWidget* sheet = lblNotice->parentWidget();
    // At rest beside the switch; else beside the failing field, over its example.
    const int index = static_cast<int>(noticeField_);
    // A negative index means no field. Otherwise it picks the caption, so 1 gives the port row;
    // fieldCaptions_ must therefore stay in TLdapField order.
    QWidget* rowOf = index < 0 ? static_cast<QWidget*>(chkIsLDAP) : fieldCaptions_.value(index);
    QWidget* after = index < 0 ? static_cast<QWidget*>(chkIsLDAP)
                               : static_cast<QWidget*>(fieldCaptions_.value(index)->buddy());
    // The controls sit in pnlLDAP but the notice sits on the sheet, so positions are converted to
    // the sheet's coordinates.
    const int top = rowOf->mapTo(sheet, QPoint(0, 0)).y();
    // The switch spans three grid columns, so its real width could push the notice far to the
    // right; the size hint gives the width its text needs.
    const int left = after->mapTo(sheet, QPoint(0, 0)).x() +
                     (index < 0 ? after->sizeHint().width() : after->width()) + kNoticeGap;
    // Centres the notice on the row: a row 24 pixels high and a notice 16 high give an offset of
    // 4.
    lblNotice->move(left, top + (rowOf->height() - lblNotice->height()) / 2);
    // Puts the notice above the example label that shares its place.
    lblNotice->raise();
}

void TUI_LDAPOper::SetSaving(bool saving)
{
    btnSave->setEnabled(!saving);
    btnCancel->setEnabled(!saving);
    // SetFieldsEnabled always leaves the switch usable, so the switch has to be set after it. When
    // saving ends this enables the fields whatever the switch says, and the LoadPage call that
    // follows in SaveLDAPConfig sets them right.
    SetFieldsEnabled(!saving);
    chkIsLDAP->setEnabled(!saving);
    lblSaveInfo->setText(saving ? U(kSavingText) : QString());
}

void TUI_LDAPOper::btnSaveClick()
{
    if (ValidateFields())
        SaveLDAPConfig();
}

void TUI_LDAPOper::SaveLDAPConfig()
{
    // Copied before the form is locked and before any events are processed, so the values being
    // saved are those that were just checked.
    const TLDAPInfo info = InfoFromForm();
    SetSaving(true);
    QString error;
    try {
        // The save reports its steps through this callback. Processing events there lets each text
        // be painted while this handler is still running.
        const bool saved = ::SaveLdapConfig(info, chkIsLDAP->isChecked(), [this](const QString& text) {
            lblSaveInfo->setText(text);
            QCoreApplication::processEvents();
        });
        if (saved) {
            // The schedule is stored only after the settings were saved, so a failed save leaves
            // it alone.
            SaveSchedule();
            if (IMRoot)
                IMRoot->ReloadWebOrgPage();
        }
        Dialogs().MessageBox(this, U(saved ? kSavedText : kSaveFailedText), U(CaptionHint),
                             saved ? TMsgIcon::Information : TMsgIcon::Warning, MB_OK);
    } catch (const std::exception& e) {
        // Only kept here and shown at the end, once the form is unlocked and loaded again.
        error = QString::fromUtf8(e.what());
    }
    // Must come before LoadPage, which disables the fields again if the stored switch is off. It
    // also clears the progress text.
    SetSaving(false);
    LoadPage();
    if (!error.isEmpty())
        Dialogs().MessageBox(this, error, ApplicationTitle(), TMsgIcon::Error, MB_OK);
}

void TUI_LDAPOper::SaveSchedule()
{
    bool ok = false;
    // Empty text fails to convert and is stored as hour 0.
    const int hour = edtHour->currentText().toInt(&ok);
    SaveLdapSchedule(IMRoot && IMRoot->LDAPDLL ? IMRoot->LDAPDLL->ProviderIntf() : nullptr,
                     {ok ? hour : 0, chkAutoSync->isChecked()});
}

void TUI_LDAPOper::btnCancelClick()
{
    LoadPage();
}

void TUI_LDAPOper::btnColSaveClick()
{
    TLdapColumns rows;
    for (int row = 0; row < ValueListEditor1->rowCount(); ++row) {
        const QTableWidgetItem* caption = ValueListEditor1->item(row, 0);
        const QTableWidgetItem* attribute = ValueListEditor1->item(row, 1);
        // Each row is passed on as caption and attribute, not as the key LoadColumns started from.
        // A cell without an item counts as empty text.
        rows.append({caption ? caption->text() : QString(),
                     attribute ? attribute->text() : QString()});
    }
    bool saved = false;
    QString error;
    try {
        SaveColumns(rows);
        // Runs only if SaveColumns did not throw. It takes the settings in LdapInfo, so unsaved
        // edits on the server tab are not included.
        saved = GenerateLdapPhp(LdapInfo);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    // An exception shows its own text and ends here; the general success or failure message is for
    // saves that returned normally.
    if (!error.isEmpty()) {
        Dialogs().MessageBox(this, error, ApplicationTitle(), TMsgIcon::Error, MB_OK);
        return;
    }
    Dialogs().MessageBox(this, U(saved ? kSavedText : kSaveFailedText), U(CaptionHint),
                         saved ? TMsgIcon::Information : TMsgIcon::Warning, MB_OK);
}

void TUI_LDAPOper::btnUserTBClick()
{
    // Closing the question or choosing cancel starts nothing, as only OK goes on.
    if (Dialogs().MessageBox(nullptr, U(kSyncQuestion), U(CaptionHint), TMsgIcon::Warning,
                             MB_OK | MB_CANCEL) != MB_OK)
        return;
    // Disabled before StartSync, so that a report arriving during the call is not undone by a
    // later disable.
    btnUserTB->setEnabled(false);
    // The plug-in's report enables the button again; without a plug-in (or while
    // a synchronisation runs) nothing started and nothing would report.
    if (!IMRoot || !IMRoot->LDAPDLL || !IMRoot->LDAPDLL->StartSync())
        btnUserTB->setEnabled(true);
}
