// The window's controls and their layout. Sizes are those of the form at 96
// DPI; Qt scales them on screens with more pixels per inch.
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "umain.h"

namespace vellup {
namespace {

// Builds the main window's control tree in code and ties its signals to the handlers.
// CreateControls stacks three parts: the box of paths, the tab widget with its pages, and the
// bottom panel; the page functions store the widgets they make in members and return their
// container. The factories below give a widget its parent and object name in one step.
// ConnectEvents needs those members filled, so it has to run after CreateControls. From then on,
// control signals, double clicks and Enter on the object table reach their handlers through
// Guarded, while CenterOnScreen only moves the finished window.
template <typename T, typename... Args>
T* Make(QWidget* parent, const char* name, Args&&... args) {
    // The parent goes last because Qt constructors take it after their own arguments: a caption,
    // or an orientation for the splitter. A type whose constructor orders them differently can't
    // be made here.
    auto* widget = new T(std::forward<Args>(args)..., parent);  // owned by its parent
    // Names are plain ASCII, so Latin-1 is enough; captions hold accented letters and are read as
    // UTF-8 instead.
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// The width is a lower bound only: a caption that needs more room in the system font still widens
// its column.
QLabel* MakeLabel(QWidget* parent, const char* name, const char* caption, int width) {
    auto* label = Make<QLabel>(parent, name, QString::fromUtf8(caption));
    label->setMinimumWidth(width);
    return label;
}

// The size is fixed, so a button doesn't grow with its caption. A longer caption needs a larger
// width from the caller.
QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, int width, int height) {
    auto* button = Make<QPushButton>(parent, name, QString::fromUtf8(caption));
    button->setFixedSize(width, height);
    return button;
}

// A fixedWidth of 0 leaves the width to the layout, so the editor can stretch; a positive one pins
// it. The height is 23 in both cases.
QLineEdit* MakeEdit(QWidget* parent, const char* name, int fixedWidth = 0) {
    auto* edit = Make<QLineEdit>(parent, name);
    edit->setFixedHeight(23);
    if (fixedWidth > 0) edit->setFixedWidth(fixedWidth);
    return edit;
}

// "Consolas" where installed, else the system's fixed-pitch font; read-only,
// both scroll bars, no wrap, so report columns stay aligned.
QPlainTextEdit* MakeMemo(QWidget* parent, const char* name) {
    auto* memo = Make<QPlainTextEdit>(parent, name);
    memo->setReadOnly(true);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The system's fixed-pitch font is fetched first even when Consolas is present, because its
    // point size is carried over to the named font below.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (QFontDatabase::families().contains(QStringLiteral("Consolas"))) {
        font = QFont(QStringLiteral("Consolas"), font.pointSize());
    }
    // The hint makes Qt look for another fixed-pitch face if the chosen family can't be matched.
    font.setStyleHint(QFont::Monospace);
    memo->setFont(font);
    return memo;
}

QCheckBox* MakeCheck(QWidget* parent, const char* name, const char* caption) {
    auto* check = Make<QCheckBox>(parent, name, QString::fromUtf8(caption));
    check->setMinimumHeight(19);
    return check;
}

}  // namespace

void TfrmMain::CreateControls() {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Vellup  (Firebird 2.5 -> 5.x)"));
    resize(920, 720);
    setMinimumSize(780, 600);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 0);
    layout->setSpacing(4);
    layout->addWidget(CreateDatabaseBox());

    pcMain = Make<QTabWidget>(this, "pcMain");
    tsSettings = CreateSettingsPage();
    tsLog = CreateLogPage();
    tsResult = CreateResultPage();
    pcMain->addTab(tsSettings, QStringLiteral("Configurações"));
    pcMain->addTab(tsLog, QStringLiteral("Log"));
    pcMain->addTab(tsResult, QStringLiteral("Resultado"));
    layout->addWidget(pcMain, 1);
    layout->addWidget(CreateBottomPanel());

    tmrLog = Make<QTimer>(this, "tmrLog");
    tmrLog->setInterval(200);

    dlgOpen.Title = QStringLiteral("Selecione o banco Firebird 2.5 ou o backup");
    dlgOpen.Filters = {{QStringLiteral("Bancos e backups Firebird (*.fdb;*.fbk)"), QStringLiteral("*.fdb;*.fbk")},
                       {QStringLiteral("Todos os arquivos (*.*)"), QStringLiteral("*.*")}};
    dlgOpen.MustExist = true;
    dlgSave.Title = QStringLiteral("Banco de saída (Firebird 5)");
    dlgSave.DefaultSuffix = QStringLiteral("fdb");
    dlgSave.Filters = {{QStringLiteral("Banco Firebird (*.fdb)"), QStringLiteral("*.fdb")},
                       {QStringLiteral("Todos os arquivos (*.*)"), QStringLiteral("*.*")}};
    dlgSave.ConfirmOverwrite = true;
    dlgDirTitle = QStringLiteral("Pasta base");
    dlgOpenAppSql.Title = QStringLiteral("Selecione um arquivo de SQL da aplicação");
    dlgOpenAppSql.Filters = {
        {QStringLiteral("SQL e logs do trace (*.sql;*.txt;*.log)"), QStringLiteral("*.sql;*.txt;*.log")},
        {QStringLiteral("Todos os arquivos (*.*)"), QStringLiteral("*.*")}};
    dlgOpenAppSql.MustExist = true;
    dlgSaveLog.Title = QStringLiteral("Salvar log");
    dlgSaveLog.DefaultSuffix = QStringLiteral("log");
    dlgSaveLog.Filters = {{QStringLiteral("Arquivos de log (*.log)"), QStringLiteral("*.log")},
                          {QStringLiteral("Todos os arquivos (*.*)"), QStringLiteral("*.*")}};
    dlgSaveLog.ConfirmOverwrite = true;
    dlgSaveReport.Title = QStringLiteral("Salvar relatório");
    dlgSaveReport.DefaultSuffix = QStringLiteral("json");
    dlgSaveReport.Filters = {{QStringLiteral("Relatório JSON (*.json)"), QStringLiteral("*.json")},
                             {QStringLiteral("Todos os arquivos (*.*)"), QStringLiteral("*.*")}};
    dlgSaveReport.ConfirmOverwrite = true;
}

QWidget* TfrmMain::CreateDatabaseBox() {
    gbDatabase = Make<QGroupBox>(this, "gbDatabase", QStringLiteral("Banco de dados"));
    gbDatabase->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    gbDatabase->setMinimumHeight(204);
    auto* grid = new QGridLayout(gbDatabase);
    grid->setContentsMargins(12, 8, 12, 8);
    grid->setHorizontalSpacing(10);
    grid->setColumnMinimumWidth(0, 148);
    grid->setColumnStretch(1, 1);

    lblSource = MakeLabel(gbDatabase, "lblSource", "Origem (.fdb / .fbk):", 120);
    edSource = MakeEdit(gbDatabase, "edSource");
    btnBrowseSource = MakeButton(gbDatabase, "btnBrowseSource", "Procurar...", 118, 25);
    lblOutput = MakeLabel(gbDatabase, "lblOutput", "Saída (Firebird 5):", 120);
    edOutput = MakeEdit(gbDatabase, "edOutput");
    btnBrowseOutput = MakeButton(gbDatabase, "btnBrowseOutput", "Alterar...", 118, 25);
    lblBase = MakeLabel(gbDatabase, "lblBase", "Pasta base (FB\\):", 120);
    edBase = MakeEdit(gbDatabase, "edBase");
    btnBrowseBase = MakeButton(gbDatabase, "btnBrowseBase", "Procurar...", 118, 25);
    lblAppSql = MakeLabel(gbDatabase, "lblAppSql", "SQL da aplicação:", 120);
    edAppSql = MakeEdit(gbDatabase, "edAppSql");
    edAppSql->setToolTip(QStringLiteral(
        "Arquivos com os comandos SQL da aplicação (SQL terminado por ; ou log do trace do Firebird 2.5), separados "
        "por ;. Cada comando é preparado, sem executar, na origem e no novo banco (app_sql)"));
    btnBrowseAppSql = MakeButton(gbDatabase, "btnBrowseAppSql", "Adicionar...", 118, 25);
    btnLoadConfig = MakeButton(gbDatabase, "btnLoadConfig", "Carregar configuração", 160, 25);
    btnSaveConfig = MakeButton(gbDatabase, "btnSaveConfig", "Salvar configuração", 160, 25);

    int row = 0;
    for (auto [label, edit, button] : {std::tuple<QWidget*, QWidget*, QWidget*>{lblSource, edSource, btnBrowseSource},
                                       {lblOutput, edOutput, btnBrowseOutput},
                                       {lblBase, edBase, btnBrowseBase},
                                       {lblAppSql, edAppSql, btnBrowseAppSql}}) {
        grid->addWidget(label, row, 0);
        grid->addWidget(edit, row, 1);
        grid->addWidget(button, row, 2);
        ++row;
    }
    auto* configButtons = new QHBoxLayout;
    configButtons->setSpacing(10);
    configButtons->addWidget(btnLoadConfig);
    configButtons->addWidget(btnSaveConfig);
    configButtons->addStretch(1);
    grid->addLayout(configButtons, row, 1, 1, 2);
    return gbDatabase;
}

QWidget* TfrmMain::CreateSettingsPage() {
    auto* page = Make<QWidget>(pcMain, "tsSettings");
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->setSpacing(8);

    gbSteps = Make<QGroupBox>(page, "gbSteps", QStringLiteral("Etapas"));
    // At least the size of the form; wider where the system font needs it.
    gbSteps->setMinimumSize(430, 250);
    gbSteps->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* steps = new QVBoxLayout(gbSteps);
    steps->setContentsMargins(12, 8, 12, 8);
    steps->setSpacing(11);
    chkUpgradeDbs = MakeCheck(gbSteps, "chkUpgradeDbs", "Backup e restauração para o novo banco (upgrade_dbs)");
    chkVerifyData = MakeCheck(gbSteps, "chkVerifyData", "Verificar os dados copiados (verify_data)");
    chkDialect = MakeCheck(gbSteps, "chkDialect", "Elevar o dialeto SQL para 3 (upgrade_dialect)");
    chkRecompile = MakeCheck(gbSteps, "chkRecompile", "Recompilar os objetos do banco (recompile)");
    chkReplaceQuotes =
        MakeCheck(gbSteps, "chkReplaceQuotes", "Substituir identificadores entre aspas (replace_double_quotes)");
    chkDebug = MakeCheck(gbSteps, "chkDebug", "Modo debug: log detalhado, mantém scripts temporários (debug)");
    chkMigrateUsers = MakeCheck(gbSteps, "chkMigrateUsers", "Migrar os usuários do Firebird 2.5 (migrate_users)");
    steps->addWidget(chkUpgradeDbs);
    auto* verifyIndented = new QHBoxLayout;
    verifyIndented->addSpacing(20);  // under the backup and restore it checks
    verifyIndented->addWidget(chkVerifyData);
    steps->addLayout(verifyIndented);
    steps->addWidget(chkDialect);
    steps->addWidget(chkRecompile);
    auto* indented = new QHBoxLayout;
    indented->addSpacing(20);  // under the dialect option it belongs to
    indented->addWidget(chkReplaceQuotes);
    steps->addLayout(indented);
    steps->addWidget(chkMigrateUsers);
    steps->addWidget(chkDebug);
    steps->addStretch(1);

    // Labels in one column, editors in the next: stretching ones widen with the window.
    auto addRow = [](QGridLayout* rows, int row, QLabel* label, QWidget* editor, bool stretches) {
        rows->addWidget(label, row, 0);
        rows->addWidget(editor, row, 1, stretches ? Qt::Alignment() : Qt::AlignLeft);
    };
    auto toolGrid = [](QGroupBox* box) {
        auto* rows = new QGridLayout(box);
        rows->setContentsMargins(12, 8, 12, 8);
        rows->setHorizontalSpacing(8);
        rows->setVerticalSpacing(9);
        rows->setColumnMinimumWidth(0, 180);
        rows->setColumnStretch(1, 1);
        return rows;
    };

    gbTools = Make<QGroupBox>(page, "gbTools", QStringLiteral("Ferramentas Firebird"));
    gbTools->setMinimumHeight(272);
    auto* tools = toolGrid(gbTools);
    cbVersionOut = Make<QComboBox>(gbTools, "cbVersionOut");
    cbVersionOut->setEditable(false);
    cbVersionOut->addItems({QStringLiteral("5.0"), QStringLiteral("5.1")});
    cbVersionOut->setFixedWidth(100);
    edBkp = MakeEdit(gbTools, "edBkp");
    edRst = MakeEdit(gbTools, "edRst");
    edCharsetIsql = MakeEdit(gbTools, "edCharsetIsql");
    edCharsetScripts = MakeEdit(gbTools, "edCharsetScripts");
    edCollateScripts = MakeEdit(gbTools, "edCollateScripts");
    edPageLength = MakeEdit(gbTools, "edPageLength", 100);
    edPageLength->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edPageLength));
    addRow(tools, 0, MakeLabel(gbTools, "lblVersionOut", "Versão de destino (version_out)", 150), cbVersionOut, false);
    addRow(tools, 1, MakeLabel(gbTools, "lblBkp", "Opções do backup gbak (bkp)", 150), edBkp, true);
    addRow(tools, 2, MakeLabel(gbTools, "lblRst", "Opções da restauração gbak (rst)", 150), edRst, true);
    addRow(tools, 3, MakeLabel(gbTools, "lblCharsetIsql", "Charset do isql (charset_isql)", 150), edCharsetIsql, true);
    addRow(tools, 4, MakeLabel(gbTools, "lblCharsetScripts", "Charset dos scripts (charset_scripts)", 180),
           edCharsetScripts, true);
    addRow(tools, 5, MakeLabel(gbTools, "lblCollateScripts", "Collation dos scripts (collate_scripts)", 180),
           edCollateScripts, true);
    addRow(tools, 6, MakeLabel(gbTools, "lblPageLength", "Linhas por página do isql (isql_page_length)", 180),
           edPageLength, false);
    cbDataTypeCompatibility = Make<QComboBox>(gbTools, "cbDataTypeCompatibility");
    cbDataTypeCompatibility->setEditable(false);
    cbDataTypeCompatibility->addItems({QStringLiteral("2.5"), QStringLiteral("3.0"), kNoCompatibility});
    cbDataTypeCompatibility->setFixedWidth(100);
    cbDataTypeCompatibility->setToolTip(QStringLiteral(
        "DataTypeCompatibility da entrada do novo banco no databases.conf do servidor Firebird 5: com ela clientes "
        "Firebird 2.5/3.0 leem INT128, DECFLOAT, BOOLEAN e os tipos WITH TIME ZONE"));
    addRow(tools, 7,
           MakeLabel(gbTools, "lblDataTypeCompatibility", "Compatibilidade de tipos (data_type_compatibility)", 180),
           cbDataTypeCompatibility, false);
    tools->setRowStretch(8, 1);

    gbAuth = Make<QGroupBox>(page, "gbAuth", QStringLiteral("Autenticação"));
    gbAuth->setMinimumHeight(134);
    auto* auth = toolGrid(gbAuth);
    edSysdbaPwd = MakeEdit(gbAuth, "edSysdbaPwd");
    edSysdbaPwd->setEchoMode(QLineEdit::Password);
    edOwnerUser = MakeEdit(gbAuth, "edOwnerUser");
    edOwnerPwd = MakeEdit(gbAuth, "edOwnerPwd");
    edOwnerPwd->setEchoMode(QLineEdit::Password);
    addRow(auth, 0, MakeLabel(gbAuth, "lblSysdbaPwd", "Senha do SYSDBA (Firebird 2.5)", 180), edSysdbaPwd, true);
    addRow(auth, 1, MakeLabel(gbAuth, "lblOwnerUser", "Usuário dono (novo banco)", 180), edOwnerUser, true);
    addRow(auth, 2, MakeLabel(gbAuth, "lblOwnerPwd", "Senha do dono", 180), edOwnerPwd, true);
    auth->setRowStretch(3, 1);

    grid->addWidget(gbSteps, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(gbTools, 0, 1);
    grid->addWidget(gbAuth, 1, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(2, 1);
    return page;
}

// The log text fills the page; the button strip under it keeps its height.
QWidget* TfrmMain::CreateLogPage() {
    auto* page = Make<QWidget>(pcMain, "tsLog");
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    mmLog = MakeMemo(page, "mmLog");
    layout->addWidget(mmLog, 1);
    pnlLogButtons = Make<QWidget>(page, "pnlLogButtons");
    // Exactly fits the buttons: 6 above, 28 for the button and 6 below make 40. Change these
    // together.
    pnlLogButtons->setFixedHeight(40);
    auto* buttons = new QHBoxLayout(pnlLogButtons);
    buttons->setContentsMargins(8, 6, 8, 6);
    buttons->setSpacing(8);
    btnSaveLog = MakeButton(pnlLogButtons, "btnSaveLog", "Salvar log...", 110, 28);
    btnClearLog = MakeButton(pnlLogButtons, "btnClearLog", "Limpar", 110, 28);
    buttons->addWidget(btnSaveLog);
    buttons->addWidget(btnClearLog);
    buttons->addStretch(1);
    layout->addWidget(pnlLogButtons);
    return page;
}

QWidget* TfrmMain::CreateResultPage() {
    auto* page = Make<QWidget>(pcMain, "tsResult");
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 4, 0, 0);
    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(6, 0, 6, 0);
    lblObjects = Make<QLabel>(page, "lblObjects");
    lblObjects->setTextInteractionFlags(Qt::TextSelectableByMouse);
    chkOnlyErrors = Make<QCheckBox>(page, "chkOnlyErrors", QStringLiteral("Somente objetos com erro"));
    btnSaveReport = MakeButton(page, "btnSaveReport", "Salvar relatório...", 130, 25);
    btnSaveReport->setEnabled(false);
    btnApplyUsers = MakeButton(page, "btnApplyUsers", "Aplicar usuários...", 130, 25);
    btnApplyUsers->setToolTip(QStringLiteral(
        "Aplica o script de usuários desta migração no Firebird 5 da pasta base (isql embutido, como SYSDBA)"));
    btnApplyUsers->setEnabled(false);
    btnApplyServerConfig = MakeButton(page, "btnApplyServerConfig", "Aplicar configuração do servidor...", 210, 25);
    btnApplyServerConfig->setToolTip(QStringLiteral(
        "Acrescenta a entrada do novo banco (apelido, caminho e DataTypeCompatibility) ao databases.conf da pasta "
        "de instalação do servidor Firebird 5, guardando uma cópia do arquivo anterior"));
    btnApplyServerConfig->setEnabled(false);
    bar->addWidget(lblObjects, 1);
    bar->addWidget(chkOnlyErrors);
    bar->addSpacing(12);
    bar->addWidget(btnSaveReport);
    bar->addSpacing(6);
    bar->addWidget(btnApplyUsers);
    bar->addSpacing(6);
    bar->addWidget(btnApplyServerConfig);
    layout->addLayout(bar);

    // The object table above the report text; the splitter moves between them.
    spResult = Make<QSplitter>(page, "spResult", Qt::Vertical);
    FObjects = new QStandardItemModel(0, ocCount, page);
    FObjects->setHorizontalHeaderLabels({QStringLiteral("Tipo"), QStringLiteral("Objeto"), QStringLiteral("Compilou"),
                                         QStringLiteral("Marcas"), QStringLiteral("Resultado")});
    FObjects->horizontalHeaderItem(ocMarkers)->setToolTip(
        QStringLiteral("SUSP suspend sem retorno, TZ timezone, PAL palavra reservada, UDF função UDF "
                       "nativa, UDF3 função UDF de terceiros, DIAL incompatibilidade de dialeto"));
    FObjectsView = new QSortFilterProxyModel(page);
    FObjectsView->setSourceModel(FObjects);
    FObjectsView->setFilterKeyColumn(ocCompiled);
    tvObjects = Make<QTableView>(spResult, "tvObjects");
    tvObjects->setModel(FObjectsView);
    tvObjects->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvObjects->setSelectionMode(QAbstractItemView::SingleSelection);
    tvObjects->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvObjects->setWordWrap(false);
    tvObjects->verticalHeader()->hide();
    tvObjects->verticalHeader()->setDefaultSectionSize(20);
    tvObjects->horizontalHeader()->setStretchLastSection(true);
    tvObjects->setSortingEnabled(true);
    // "Não" sorts before "Sim": the failed objects come first, each group in
    // the order of the detailed result.
    tvObjects->sortByColumn(ocCompiled, Qt::AscendingOrder);
    tvObjects->installEventFilter(this);
    mmResult = MakeMemo(spResult, "mmResult");
    spResult->addWidget(tvObjects);
    spResult->addWidget(mmResult);
    spResult->setStretchFactor(0, 3);
    spResult->setStretchFactor(1, 2);
    layout->addWidget(spResult, 1);
    return page;
}

// Lays the three buttons beside a column with the progress bar and, below it, the status text.
QWidget* TfrmMain::CreateBottomPanel() {
    pnlBottom = Make<QWidget>(this, "pnlBottom");
    pnlBottom->setFixedHeight(64);
    auto* grid = new QGridLayout(pnlBottom);
    grid->setContentsMargins(12, 8, 12, 6);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    btnStart = MakeButton(pnlBottom, "btnStart", "Iniciar", 110, 32);
    // The default flag makes Enter press a button only inside a QDialog. This window is a plain
    // QWidget, so the key needs handling of its own.
    btnStart->setDefault(true);
    btnCheck = MakeButton(pnlBottom, "btnCheck", "Analisar", 110, 32);
    btnCheck->setToolTip(QStringLiteral(
        "Análise prévia: restaura só os metadados num banco temporário e mostra o que não compila, sem gravar a "
        "saída"));
    btnStop = MakeButton(pnlBottom, "btnStop", "Parar", 110, 32);
    // Nothing runs yet, so there is nothing to stop.
    btnStop->setEnabled(false);
    pbProgress = Make<QProgressBar>(pnlBottom, "pbProgress");
    pbProgress->setFixedHeight(20);
    // QProgressBar ignores a value outside its range: setting 120 would leave the bar where it
    // was, not fill it. Values have to be brought into 0 to 100 first.
    pbProgress->setRange(0, 100);
    pbProgress->setValue(0);
    pbProgress->setTextVisible(false);
    lblStatus = Make<QLabel>(pnlBottom, "lblStatus", QStringLiteral("Pronto"));
    // A long status text must not widen the window.
    lblStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    lblStatus->setFixedHeight(15);
    grid->addWidget(btnStart, 0, 0, Qt::AlignTop);
    grid->addWidget(btnCheck, 0, 1, Qt::AlignTop);
    grid->addWidget(btnStop, 0, 2, Qt::AlignTop);
    // Sets the buttons apart from the progress bar; the grid takes ownership of the spacer.
    grid->addItem(new QSpacerItem(8, 0), 0, 3);
    grid->addWidget(pbProgress, 0, 4);
    grid->addWidget(lblStatus, 1, 4);
    // Progress bar and status text share column 4, so both widen with the window.
    grid->setColumnStretch(4, 1);
    return pnlBottom;
}

void TfrmMain::ConnectEvents() {
    const auto on = [this](auto* sender, auto signal, void (TfrmMain::*handler)()) {
        connect(sender, signal, this, [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
    };
    on(chkUpgradeDbs, &QCheckBox::toggled, &TfrmMain::chkUpgradeDbsClick);
    on(chkDialect, &QCheckBox::toggled, &TfrmMain::chkDialectClick);
    on(edSource, &QLineEdit::textChanged, &TfrmMain::edSourceChange);
    on(edOutput, &QLineEdit::textChanged, &TfrmMain::edOutputChange);
    on(btnBrowseSource, &QPushButton::clicked, &TfrmMain::btnBrowseSourceClick);
    on(btnBrowseOutput, &QPushButton::clicked, &TfrmMain::btnBrowseOutputClick);
    on(btnBrowseBase, &QPushButton::clicked, &TfrmMain::btnBrowseBaseClick);
    on(btnBrowseAppSql, &QPushButton::clicked, &TfrmMain::btnBrowseAppSqlClick);
    on(btnLoadConfig, &QPushButton::clicked, &TfrmMain::btnLoadConfigClick);
    on(btnSaveConfig, &QPushButton::clicked, &TfrmMain::btnSaveConfigClick);
    on(btnSaveLog, &QPushButton::clicked, &TfrmMain::btnSaveLogClick);
    on(btnClearLog, &QPushButton::clicked, &TfrmMain::btnClearLogClick);
    on(btnStart, &QPushButton::clicked, &TfrmMain::btnStartClick);
    on(btnCheck, &QPushButton::clicked, &TfrmMain::btnCheckClick);
    on(btnStop, &QPushButton::clicked, &TfrmMain::btnStopClick);
    on(tmrLog, &QTimer::timeout, &TfrmMain::tmrLogTimer);
    on(chkOnlyErrors, &QCheckBox::toggled, &TfrmMain::chkOnlyErrorsClick);
    on(btnSaveReport, &QPushButton::clicked, &TfrmMain::btnSaveReportClick);
    on(btnApplyUsers, &QPushButton::clicked, &TfrmMain::btnApplyUsersClick);
    on(btnApplyServerConfig, &QPushButton::clicked, &TfrmMain::btnApplyServerConfigClick);
    connect(tvObjects, &QTableView::doubleClicked, this,
            [this](const QModelIndex& index) { Guarded([this, index] { tvObjectsOpen(index); }); });
}

// Returning true ends the event here; everything else goes to the base class and on to the table,
// so arrow keys and the like still work.
bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    // Enter on the object table opens the row; left to the table, it would
    // reach the window and press "Iniciar".
    if (watched == tvObjects && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Return is the key of the main block, Enter the one on the number pad.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Invalid when no row is current. The key is swallowed even so, and tvObjectsOpen
            // receives the invalid index.
            const QModelIndex index = tvObjects->currentIndex();
            Guarded([this, index] { tvObjectsOpen(index); });
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Centres the window on the primary screen's available area, which leaves out taskbars and docks.
// With 1920 x 1040 available from 0,0 and a 920 x 720 frame, the top left corner lands at 500,160.
// Without a screen the window stays where it is.
void TfrmMain::CenterOnScreen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    // The frame rectangle is used because move() also positions the frame, not the client area.
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}

}  // namespace vellup
