/*
 * Shows one enterprise record as a form and writes the edited form back. The first show raises the
 * loading panel and starts tmrLoad, whose timeout runs LoadFields and then brings the form to the
 * front; a refresh message calls LoadFields directly. The lists form chains, industry to
 * sub-industry and province to city to area, so a parent must be selected before its child list is
 * filled. A click on the save button gathers the fields into a TEntInfo, runs two checks on it
 * and, if both pass, saves. GuideMode decides the button's caption and what follows a successful
 * save.
 */
#include "uEntInfo.h"

#include "QLSkinEdit.h"
#include "QLSkinPanel.h"
#include "uCommon.h"
#include "uDialogs.h"
#include "uEntInfoCheck.h"
#include "uEntity.h"
#include "uIMRoot.h"
#include "uOrgMgr.h"
#include "uPageParts.h"
#include "uWindowClass.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScopeGuard>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int kDescLimit = 128;

constexpr const char* kHeaderText =
    "在此填写或修改组织的信息。完整的信息有助于组织成员更顺畅的使用，体现统一、规范、正式的组织形象。";
constexpr const char* kSaveText = "保存";
constexpr const char* kNextText = "下一步";
constexpr const char* kSavedText = "企业信息修改成功!";
constexpr const char* kSaveFailedText = "企业信息保存失败，请检查数据库服务后重试！";
constexpr const char* kIdNote = "(*此ID用于售后技术支持服务ID)";
constexpr const char* kApplyText = "在线申请";

// A caption with the red asterisk of a required field.
QLabel* Caption(const char* text, bool required, QWidget* buddy)
{
    const QString star = required ? "<font color=red>*</font>" : QString();
    auto* label = new QLabel(star + U(text) + "：");
    label->setBuddy(buddy);
    // Screen readers get the bare caption, without the asterisk markup and the colon.
    buddy->setAccessibleName(U(text));
    return label;
}

QLineEdit* Edit(const char* name, int limit)
{
    // Created without a parent; the form layout that takes it in BuildFields hands it to its group
    // box, which then owns it.
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    edit->setMaxLength(limit);
    return edit;
}

QComboBox* List(const char* name)
{
    auto* list = new QComboBox;
    list->setObjectName(name);
    list->setMinimumWidth(110);
    list->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return list;
}

// Fills a list with names given one per line (CR LF), none selected.
void FillList(QComboBox* list, const QString& names)
{
    list->clear();
    // Empty lines are dropped: "A\r\n\r\nB\r\n" gives the two items A and B.
    for (const QString& name : names.split("\r\n", Qt::SkipEmptyParts))
        list->addItem(name);
    // QComboBox selects the first item added to an empty list by itself, so the selection has to
    // be removed afterwards.
    list->setCurrentIndex(-1);
}

// Selects the line of that text, letter case ignored; none when it is missing.
void SelectText(QComboBox* list, const QString& text)
{
    // findText returns -1 when nothing matches, and index -1 means no selection, so a missing text
    // needs no branch of its own.
    list->setCurrentIndex(list->findText(text, Qt::MatchFixedString));
}

}  // namespace

TFrmEntInfo::TFrmEntInfo(QWidget* parent) : QWidget(parent)
{
    setObjectName("FrmEntInfo");
    QVBoxLayout* column = MakePageColumn(this, kHeaderText, "pnlShowInfo");
    QGridLayout* stack = AddStackArea(column, this);
    QWidget* area = stack->parentWidget();
    pnlClient = new QWidget(area);
    pnlClient->setObjectName("pnlClient");
    pnlClient->setAutoFillBackground(true);  // hides the loading panel behind it
    BuildFields(pnlClient);
    pnlLoading = MakeLoadingPanel(area, "pnlLoading", U(DataLoadingText));
    // Both panels lie in the same cell, so the one raised last covers the other; ShowLoading
    // switches between them that way.
    stack->addWidget(pnlClient, 0, 0);
    stack->addWidget(pnlLoading, 0, 0);

    QHBoxLayout* row = AddRow(column, this, "pnlBottom");
    row->addStretch(1);
    btnSave = MakeButton(row->parentWidget(), "btnSave", kSaveText);
    row->addWidget(btnSave);
    connect(btnSave, &QPushButton::clicked, this, &TFrmEntInfo::btnSaveClick);

    tmrLoad = MakeTimer(this, "tmrLoad", kLoadDelayMs);
    connect(tmrLoad, &QTimer::timeout, this, [this] {
        // The guard also runs on the early returns of LoadFields, so a load that finds no record
        // still uncovers the form and enables the button.
        const auto loaded = qScopeGuard([this] { ShowLoading(false); });
        LoadFields();
    });
    // Both calls use btnSave, and ShowLoading uses the two panels as well, so they stand after all
    // of these are created.
    UpdateSaveCaption();
    ShowLoading(false);
}

void TFrmEntInfo::BuildFields(QWidget* client)
{
    edtEntNameExt = Edit("edtEntNameExt", 20);
    edtEntName = Edit("edtEntName", 30);
    edtHomeUrl = Edit("edtHomeUrl", 90);
    DateTimePicker1 = new QDateEdit;
    DateTimePicker1->setObjectName("DateTimePicker1");
    DateTimePicker1->setDisplayFormat("yyyy-MM-dd");
    DateTimePicker1->setCalendarPopup(true);
    edtEntServerID = Edit("edtEntServerID", 7);
    // The pattern admits digits only and also an empty text; the limit of seven comes from the
    // maximum length, not from here.
    edtEntServerID->setValidator(
        new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edtEntServerID));
    QPalette info = edtEntServerID->palette();
    info.setColor(QPalette::Base, QColor(0xFF, 0xFF, 0xE1));  // clInfoBk
    edtEntServerID->setPalette(info);
    mmoEntDesc = new QPlainTextEdit;
    mmoEntDesc->setObjectName("mmoEntDesc");
    mmoEntDesc->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmoEntDesc->setFixedHeight(60);
    connect(mmoEntDesc, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = mmoEntDesc->toPlainText();
        if (text.size() > kDescLimit)
            mmoEntDesc->setPlainText(text.left(kDescLimit));
    });
    // The parent is given here because no layout takes this hidden edit, unlike the other fields.
    edtDomain = new TQLSkinEdit(client);
    edtDomain->setObjectName("edtDomain");
    edtDomain->setReadOnly(true);
    edtDomain->hide();
    cboIndustry = List("cboIndustry");
    cboSubIndustry = List("cboSubIndustry");
    cboProvince = List("cboProvince");
    cboCity = List("cboCity");
    cboArea = List("cboArea");
    edtAddr = Edit("edtAddr", 100);
    edtLawName = Edit("edtLawName", 20);
    edtEmail = Edit("edtEmail", 32);
    edtTel = Edit("edtTel", 32);
    edtQQ = Edit("edtQQ", 20);
    // Only these three edits have rules for single characters; eventFilter tells them apart by
    // pointer.
    for (QLineEdit* filtered : {edtEmail, edtQQ, edtTel})
        filtered->installEventFilter(this);

    auto* names = new QGroupBox(U("组织名称/网站"));
    auto* nameForm = new QFormLayout(names);
    nameForm->addRow(Caption("组织简称", true, edtEntNameExt), edtEntNameExt);
    nameForm->addRow(Caption("组织全称", true, edtEntName), edtEntName);
    nameForm->addRow(Caption("组织网站", false, edtHomeUrl), edtHomeUrl);
    nameForm->addRow(Caption("成立时间", false, DateTimePicker1), DateTimePicker1);
    auto* idRow = new QHBoxLayout;
    idRow->addWidget(edtEntServerID);
    idRow->addWidget(new QLabel(U(kIdNote)));
    auto* Label26 = new QLabel("<a href=\"#\">" + U(kApplyText) + "</a>");
    Label26->setObjectName("Label26");
    Label26->setCursor(Qt::PointingHandCursor);
    idRow->addWidget(Label26);
    idRow->addStretch(1);
    nameForm->addRow(Caption("企业ID", true, edtEntServerID), idRow);
    nameForm->addRow(Caption("组织介绍", false, mmoEntDesc), mmoEntDesc);

    auto* basics = new QGroupBox(U("基础信息"));
    auto* basicForm = new QFormLayout(basics);
    auto* industryRow = new QHBoxLayout;
    industryRow->addWidget(cboIndustry);
    industryRow->addWidget(cboSubIndustry);
    industryRow->addStretch(1);
    basicForm->addRow(Caption("所属行业", true, cboIndustry), industryRow);
    // The second list of a row has no caption of its own, so it repeats the accessible name of the
    // first.
    cboSubIndustry->setAccessibleName(U("所属行业"));
    auto* placeRow = new QHBoxLayout;
    placeRow->addWidget(cboProvince);
    placeRow->addWidget(cboCity);
    placeRow->addWidget(cboArea);
    placeRow->addStretch(1);
    basicForm->addRow(Caption("所在省市", true, cboProvince), placeRow);
    cboCity->setAccessibleName(U("所在省市"));
    cboArea->setAccessibleName(U("所在省市"));
    basicForm->addRow(Caption("办公地址", true, edtAddr), edtAddr);

    auto* contact = new QGroupBox(U("联系方式"));
    auto* contactForm = new QFormLayout(contact);
    contactForm->addRow(Caption("联系人", true, edtLawName), edtLawName);
    contactForm->addRow(Caption("电子邮箱", true, edtEmail), edtEmail);
    contactForm->addRow(Caption("联系电话", false, edtTel), edtTel);
    contactForm->addRow(Caption("QQ账号", false, edtQQ), edtQQ);

    auto* fields = new QVBoxLayout(client);
    fields->setContentsMargins(12, 8, 12, 8);
    fields->addWidget(names);
    fields->addWidget(basics);
    fields->addWidget(contact);
    fields->addStretch(1);

    // activated is emitted for a user's choice, not for setCurrentIndex. That is why LoadFields
    // calls the three Fill methods itself after selecting a parent entry.
    connect(cboIndustry, &QComboBox::activated, this, &TFrmEntInfo::FillSubIndustries);
    connect(cboProvince, &QComboBox::activated, this, &TFrmEntInfo::FillCities);
    connect(cboCity, &QComboBox::activated, this, &TFrmEntInfo::FillAreas);
}

void TFrmEntInfo::UpdateSaveCaption()
{
    // GuideMode is read only at this moment, so the caption must be updated again when the mode
    // changes.
    btnSave->setText(U(GuideMode ? kNextText : kSaveText));
}

void TFrmEntInfo::SetSaveEnabled(bool enabled)
{
    btnSave->setEnabled(enabled);
}

void TFrmEntInfo::ShowLoading(bool loading)
{
    // The button is disabled together with the raising of the loading panel, so a form that is not
    // loaded yet cannot be saved by a click.
    SetSaveEnabled(!loading);
    if (loading)
        pnlLoading->raise();
    else
        pnlClient->raise();
}

bool TFrmEntInfo::LoadingInFront() const
{
    return InFront(pnlLoading, pnlClient);
}

void TFrmEntInfo::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (loaded_)
        return;
    // Set when the load is scheduled, not when it succeeds: a later show does not load again,
    // whatever the first load found.
    loaded_ = true;
    ShowLoading(true);
    // Going through the timer returns control to the event loop, which can paint the loading panel
    // before LoadFields occupies the thread.
    tmrLoad->start();
}

bool TFrmEntInfo::event(QEvent* event)
{
    if (event->type() != TWindowMessage::EventType())
        return QWidget::event(event);
    const auto* message = static_cast<TWindowMessage*>(event);
    if (message->Message == WM_ENTINFO_FOCUS)
        edtEntServerID->setFocus();
    else if (message->Message == WM_REFRESH_ENTINFO)
        LoadFields();
    // Each TWindowMessage counts as handled here, also one whose number matches neither case.
    return true;
}

bool TFrmEntInfo::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    // Arrow keys carry no text and backspace carries code 8, below the space's 32, so neither is
    // judged as a character.
    if (key->text().size() != 1 || key->text()[0] < QChar(' '))
        return false;  // editing keys (backspace, arrows, ...) pass
    const QChar c = key->text()[0];
    bool accepted = true;
    if (watched == edtEmail)
        accepted = EmailKeyAccepted(c);
    else if (watched == edtQQ)
        accepted = QQKeyAccepted(c);
    else if (watched == edtTel)
        accepted = TelKeyAccepted(c);
    // True swallows the key press before the edit sees it, so a refused character never appears.
    return !accepted;
}

void TFrmEntInfo::ClearFields()
{
    for (QLineEdit* edit :
         {edtEntName, edtEntNameExt, edtHomeUrl, edtAddr, edtLawName, edtEmail, edtTel, edtQQ})
        edit->clear();
    // Index -1 only removes the selection; the items stay until FillList replaces them.
    for (QComboBox* list : {cboIndustry, cboSubIndustry, cboProvince, cboCity, cboArea})
        list->setCurrentIndex(-1);
}

void TFrmEntInfo::LoadFields()
{
    // This stands before the early returns, so the three edits become writable in the default
    // colours even when no record can be read.
    for (QLineEdit* edit : {edtEntName, edtEntNameExt, edtHomeUrl}) {
        edit->setReadOnly(false);
        edit->setPalette(QPalette());
    }
    if (!IMRoot || !IMRoot->OrgMgr)
        return;
    TOrgMgr& org = *IMRoot->OrgMgr;
    // The names for the lists come from org below, so its lookups are loaded first.
    org.LoadLookups();
    TEntInfo info;
    LoadEnterpriseInfo(CurAccountID, info);
    // An empty name is taken as no record; leaving before ClearFields keeps what the form shows.
    if (info.AccountName.isEmpty())
        return;
    ClearFields();
    FillList(cboProvince, org.GetProvinceNames());
    FillList(cboIndustry, org.GetIndustryNames());
    edtEntName->setText(info.AccountName);
    edtEntName->setToolTip(info.AccountName);
    edtEntNameExt->setText(info.AccountNameExt);
    edtHomeUrl->setText(info.HomeUrl);
    DateTimePicker1->setDate(FromDateTime(info.CreateDate).date());
    edtEntServerID->setText(info.EnterpriseId);
    // The ID can be typed only while the record has none; a stored one is locked.
    edtEntServerID->setReadOnly(!info.EnterpriseId.isEmpty());
    mmoEntDesc->setPlainText(info.memo);
    edtDomain->setText(info.Domain);
    edtAddr->setText(info.Addr);
    edtLawName->setText(info.LawOnwer);
    edtEmail->setText(info.Email);
    edtTel->setText(info.Tel);
    edtQQ->setText(info.QQ);
    // The order from here on matters. Each Fill method reads the text of its parent list and
    // leaves its own list unselected, so the steps are: select the province, fill the cities,
    // select the city, fill the areas, select the area.
    SelectText(cboIndustry, info.Industry);
    FillSubIndustries();
    SelectText(cboSubIndustry, info.SubIndustry);
    SelectText(cboProvince, info.Province);
    FillCities();
    SelectText(cboCity, info.City);
    FillAreas();
    SelectText(cboArea, info.District);
}

void TFrmEntInfo::FillSubIndustries()
{
    // Needs IMRoot and its OrgMgr; the industry list gets its items only in LoadFields, after both
    // were tested. With no industry selected the text passed on is empty.
    FillList(cboSubIndustry, IMRoot->OrgMgr->GetSubIndustryNames(cboIndustry->currentText()));
}

void TFrmEntInfo::FillCities()
{
    // The areas shown belong to the former city. They are emptied at once and come back when a
    // city is selected and FillAreas runs.
    cboArea->clear();
    FillList(cboCity, IMRoot->OrgMgr->GetCityNames(cboProvince->currentText()));
}

void TFrmEntInfo::FillAreas()
{
    // Takes province and city together, so both must be selected by now.
    FillList(cboArea, IMRoot->OrgMgr->GetAreaNames(cboProvince->currentText(),
                                                   cboCity->currentText()));
}

TEntInfo TFrmEntInfo::EntInfoFromForm() const
{
    TEntInfo info;
    info.AccountName = edtEntName->text().trimmed();
    info.AccountNameExt = edtEntNameExt->text().trimmed();
    info.HomeUrl = edtHomeUrl->text().trimmed();
    info.Industry = cboIndustry->currentText().trimmed();
    info.SubIndustry = cboSubIndustry->currentText().trimmed();
    info.memo = mmoEntDesc->toPlainText().trimmed();
    info.Province = cboProvince->currentText().trimmed();
    info.City = cboCity->currentText().trimmed();
    info.District = cboArea->currentText().trimmed();
    info.Addr = edtAddr->text().trimmed();
    info.LawOnwer = edtLawName->text().trimmed();
    info.Tel = edtTel->text().trimmed();
    info.Email = edtEmail->text().trimmed();
    info.QQ = edtQQ->text().trimmed();
    // The picker holds a date only, so the time part is set to the start of that day.
    info.CreateDate = ToDateTime(DateTimePicker1->date().startOfDay());
    info.EnterpriseId = edtEntServerID->text();
    return info;
}

bool TFrmEntInfo::Accepted(const TEntInfoProblem& problem)
{
    if (!problem.Failed())
        return true;
    Dialogs().MessageBox(this, problem.Text, U(CaptionAdmin), TMsgIcon::Warning, MB_OK);
    // Focus holds the object name of the field at fault, so the names set in BuildFields must
    // match those of the checks. The emptiness test keeps a problem without a field from moving
    // the focus to whichever child a nameless search returns.
    if (auto* edit = findChild<QWidget*>(problem.Focus); edit && !problem.Focus.isEmpty())
        edit->setFocus();
    return false;
}

void TFrmEntInfo::btnSaveClick()
{
    const TEntInfo info = EntInfoFromForm();
    // The second check runs only after the first has passed, so one click reports at most one
    // problem.
    if (Accepted(CheckRequired(info)) && Accepted(CheckUnsafeChars(info)))
        SaveEntInfo();
    if (IMRoot)
        IMRoot->ReloadWebOrgPage();
}

void TFrmEntInfo::SaveEntInfo()
{
    SetSaveEnabled(false);
    // The guard enables the button on each return path. It acts after the message boxes have
    // closed, so no second save can be clicked while one is open.
    const auto enable = qScopeGuard([this] { SetSaveEnabled(true); });
    if (!SaveEnterpriseInfo(CurAccountID, EntInfoFromForm())) {
        Dialogs().MessageBox(this, U(kSaveFailedText), U(CaptionAdmin), TMsgIcon::Warning, MB_OK);
        return;
    }
    // In the guide the move to step 2 takes the place of the success message, which only the
    // ordinary mode shows.
    if (GuideMode) {
        SetOrgGuideIndex(1);
        if (IMRoot)
            IMRoot->PostGuideStep(2);
        return;
    }
    Dialogs().MessageBox(this, U(kSavedText), U(CaptionAdmin), TMsgIcon::Information, MB_OK);
    // The same lock that LoadFields puts on a stored ID, set here without reading the record
    // again.
    edtEntServerID->setReadOnly(true);
}
