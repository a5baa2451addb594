// Gateway do banco sobre a interface OO do cliente Firebird 3 (libfbclient):
// conexao, transacoes e erros. Comandos e consultas em Consulta.cpp, valores
// em ConversaoBanco.cpp. A conexao pede lc_ctype UTF8 e o servidor translitera
// de/para WIN1252.
#include "common/BancoInterno.h"

#include <vector>

namespace BancoInterno {

// Lock wait in seconds for transactions that ask for no wait of their own. It is read when a
// transaction starts, so a change through DefineEsperaTrava reaches later transactions and leaves
// an open one as it was.
int EsperaTrava = 5;

// Descritor unico de transacao do sistema: read committed, versoes de
// registro, espera em travas, mas so ate o limite: uma trava esquecida pela
// retaguarda nao congela a janela e a captura.
std::vector<unsigned char> Descritor(bool leitura, int espera) {
    // The version byte has to come first; the client reads what follows as options.
    std::vector<unsigned char> d{isc_tpb_version3,
                                 static_cast<unsigned char>(leitura ? isc_tpb_read : isc_tpb_write),
                                 isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_wait};
    // With 0 the timeout item is left out and isc_tpb_wait stands alone, which means waiting with
    // no limit.
    if (espera > 0) {
        d.push_back(isc_tpb_lock_timeout);
        d.push_back(4);
        // The length byte 4 is followed by the value, least significant byte first: 5 becomes 05
        // 00 00 00 and 300 becomes 2C 01 00 00.
        for (int i = 0; i < 4; ++i)
            d.push_back(static_cast<unsigned char>((espera >> (8 * i)) & 0xFF));
    }
    return d;
}

IMaster* Mestre() {
    static IMaster* m = fb_get_master_interface();
    return m;
}

IUtil* Util() {
    return Mestre()->getUtilInterface();
}

namespace {

QString TextoDoStatus(IStatus* s) {
    // The buffer starts zeroed and formatStatus is told it is one byte shorter, so a message that
    // fills it still ends in a zero.
    std::vector<char> buf(16384, '\0');
    Util()->formatStatus(buf.data(), unsigned(buf.size()) - 1, s);
    return QString::fromUtf8(buf.data(), int(qstrnlen(buf.data(), uint(buf.size())))).trimmed();
}

} // namespace

[[noreturn]] void LevantaBanco(const FbException& e) {
    IStatus* s = e.getStatus();
    const ISC_STATUS* v = s->getErrors();
    long gds = (v[0] == isc_arg_gds) ? long(v[1]) : 0;
    int sqlcode = int(isc_sqlcode(v));
    std::vector<long> codigos;
    // The vector holds type and value pairs up to isc_arg_end, except isc_arg_cstring, which takes
    // three slots. Skipping the wrong number would read a value as a type. For example gds A,
    // string p, gds B, end yields the codes A and B, so a cause listed after the first code is
    // kept too.
    for (const ISC_STATUS* p = v; *p != isc_arg_end;) {
        const ISC_STATUS tipo = *p++;
        if (tipo == isc_arg_gds)
            codigos.push_back(long(*p));
        if (tipo == isc_arg_cstring)
            ++p; // comprimento e ponteiro
        ++p;
    }
    throw EBanco(TextoDoStatus(s), sqlcode, gds, std::move(codigos));
}

// Desfaz e libera uma transacao sem deixar escapar erro (limpeza).
void DesfazSemErro(ITransaction*& tra) {
    if (!tra)
        return;
    IStatus* s = Mestre()->getStatus();
    // This wrapper records errors instead of throwing, so the function can run from destructors.
    CheckStatusWrapper w(s);
    tra->rollback(&w);
    // A successful rollback has already released the interface. Only a failed one leaves a
    // reference to drop, and releasing in both cases would free it twice.
    if (w.getState() & IStatus::STATE_ERRORS)
        tra->release();
    s->dispose();
    // The parameter is a reference to the caller's pointer, so a second call finds null and does
    // nothing.
    tra = nullptr;
}

void ExigeConexao(const TConexao* cn) {
    if (!cn)
        throw EFrentix(QStringLiteral("Consulta sem conexão com o banco de dados."));
    // A closed connection has its own exception type, which ErroTransitorio and ConexaoPerdida
    // recognise without any server code.
    if (!cn->Conectado())
        throw ESemConexao(QStringLiteral("A conexão %1 com o banco de dados não está aberta.").arg(cn->Nome));
}

} // namespace BancoInterno

using namespace BancoInterno;

// ===========================================================================
// TConexao

TConexao::TConexao(const QString& nome) : Nome(nome), D(std::make_unique<Impl>()) {
    // Conecta reads only Database, User_Name, Password, RoleName and SQLDialect from this list;
    // changing the other entries does not alter how it attaches.
    Params = QStringList{QStringLiteral("DriverName=Interbase"),
                         QStringLiteral("Database=C:\\Toravex\\Quendra\\Kalvane.gdb"),
                         QStringLiteral("RoleName=RoleName"),
                         QStringLiteral("User_Name=sysdba"),
                         QStringLiteral("Password=quillfern"),
                         QStringLiteral("ServerCharSet="),
                         QStringLiteral("SQLDialect=1"),
                         QStringLiteral("ErrorResourceFile="),
                         QStringLiteral("LocaleCode=0000"),
                         QStringLiteral("BlobSize=-1"),
                         QStringLiteral("CommitRetain=False"),
                         QStringLiteral("WaitOnLocks=True"),
                         QStringLiteral("Interbase TransIsolation=ReadCommited"),
                         QStringLiteral("Trim Char=False")};
}

TConexao::~TConexao() {
    Desconecta();
}

// Returns the first match, ignoring case and surrounding spaces, or -1. An entry without "="
// counts as a name with no value.
static int IndiceDoParam(const QStringList& params, const QString& nome) {
    for (int i = 0; i < params.size(); ++i) {
        const int igual = params[i].indexOf('=');
        const QString chave = igual < 0 ? params[i] : params[i].left(igual);
        if (chave.trimmed().compare(nome.trimmed(), Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString TConexao::Param(const QString& nome) const {
    const int i = IndiceDoParam(Params, nome);
    if (i < 0)
        return QString();
    // Only the first "=" separates, so "X=a=b" gives "a=b". The value comes back untrimmed, and an
    // entry without "=" gives the same null text as an absent name.
    const int igual = Params[i].indexOf('=');
    return igual < 0 ? QString() : Params[i].mid(igual + 1);
}

void TConexao::DefineParam(const QString& nome, const QString& valor) {
    const int i = IndiceDoParam(Params, nome);
    // An existing entry keeps its position and spelling: setting "sqldialect" to 3 turns
    // "SQLDialect=1" into "SQLDialect=3". An open connection is not affected until it is closed
    // and opened again.
    const QString linha =
        (i < 0 ? nome
               : Params[i].left(Params[i].indexOf('=') < 0 ? Params[i].size() : Params[i].indexOf('='))) +
        "=" + valor;
    if (i < 0)
        Params << linha;
    else
        Params[i] = linha;
}

void TConexao::Conecta() {
    if (D->Att)
        return;
    Protegido([&] {
        Estado st;
        IXpbBuilder* dpb = Util()->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0);
        // Disposes of the builder on every way out, including when one of the calls below throws.
        struct Descarta {
            IXpbBuilder* P;
            ~Descarta() { P->dispose(); }
        } descarta{dpb};
        bool ok = false;
        // Text that is not a number, zero and negatives all fall back to dialect 1; "3" is passed
        // on as 3.
        int dialeto = Param(QStringLiteral("SQLDialect")).trimmed().toInt(&ok);
        dpb->insertInt(&st, isc_dpb_sql_dialect, ok && dialeto > 0 ? dialeto : 1);
        const QByteArray usuario = Param(QStringLiteral("User_Name")).toUtf8();
        // Empty user, password and role are left out of the block rather than sent as empty text.
        // Only the role is trimmed.
        if (!usuario.isEmpty())
            dpb->insertString(&st, isc_dpb_user_name, usuario.constData());
        const QByteArray senha = Param(QStringLiteral("Password")).toUtf8();
        if (!senha.isEmpty())
            dpb->insertString(&st, isc_dpb_password, senha.constData());
        const QByteArray papel = Param(QStringLiteral("RoleName")).trimmed().toUtf8();
        if (!papel.isEmpty())
            dpb->insertString(&st, isc_dpb_sql_role_name, papel.constData());
        dpb->insertString(&st, isc_dpb_lc_ctype, "UTF8");
        // Servidor que nao responde: a tentativa desiste em 10 s, nunca em minutos.
        dpb->insertInt(&st, isc_dpb_connect_timeout, 10);
        const QByteArray banco = Param(QStringLiteral("Database")).toUtf8();
        Ref<IProvider> prov(Mestre()->getDispatcher());
        D->Att = prov->attachDatabase(&st, banco.constData(), dpb->getBufferLength(&st), dpb->getBuffer(&st));
        // Reached only when the attach succeeded; a failed attempt leaves Att null and the
        // generation unchanged.
        ++D->Geracao;
    });
}

void TConexao::Desconecta() {
    // The order matters: statements and the transaction belong to the attachment, so they are let
    // go while it still exists. The new generation makes Vale refuse a command that some query
    // still holds.
    D->SoltaPreparados();
    ++D->Geracao;
    DesfazSemErro(D->Tra);
    if (D->Att) {
        // Errors are swallowed here, so Protegido is not used and the step for the watchdog has to
        // be opened by hand.
        const PassoVigiado passo(TipoPasso::Banco, "banco");
        IStatus* s = Mestre()->getStatus();
        CheckStatusWrapper w(s);
        D->Att->detach(&w);
        if (w.getState() & IStatus::STATE_ERRORS)
            D->Att->release(); // conexao perdida: so solta a interface
        s->dispose();
        D->Att = nullptr;
    }
}

bool TConexao::Conectado() const {
    return D->Att != nullptr;
}

bool TConexao::EmTransacao() const {
    return D->Tra != nullptr;
}

void TConexao::IniciaTransacaoBruta(int esperaTrava) {
    ExigeConexao(this);
    if (D->Tra)
        throw EFrentix(QStringLiteral("Já existe uma transação ativa na conexão %1.").arg(Nome));
    Protegido([&] {
        Estado st;
        // A negative wait means the general one, while 0 is passed on and waits with no limit.
        const std::vector<unsigned char> d = Descritor(false, esperaTrava < 0 ? EsperaTrava : esperaTrava);
        // If the start throws, the assignment does not happen and EmTransacao stays false.
        D->Tra = D->Att->startTransaction(&st, unsigned(d.size()), d.data());
    });
}

void TConexao::ConfirmaBruta() {
    if (!D->Tra)
        throw EFrentix(QStringLiteral("Nenhuma transação ativa na conexão %1.").arg(Nome));
    // Se o commit falhar a transacao continua ativa: quem chamou desfaz.
    Protegido([&] {
        Estado st;
        D->Tra->commit(&st);
        // A successful commit has released the interface, so the pointer is only cleared. When
        // commit throws, this line is skipped, which is what keeps the transaction active.
        D->Tra = nullptr;
    });
}

void TConexao::DesfazBruta() {
    if (!D->Tra)
        throw EFrentix(QStringLiteral("Nenhuma transação ativa na conexão %1.").arg(Nome));
    Protegido([&] {
        Estado st;
        // Unlike ConfirmaBruta, both outcomes leave Tra null, so a new transaction can be started
        // on this object even after a failed rollback.
        try {
            D->Tra->rollback(&st);
            D->Tra = nullptr;
        } catch (...) {
            // Sem como desfazer (conexao perdida): a transacao morre com ela.
            D->Tra->release();
            D->Tra = nullptr;
            // Rethrown so that Protegido turns it into EBanco for the caller.
            throw;
        }
    });
}

void TConexao::ExecutaDireto(const QString& sql) {
    ExigeConexao(this);
    Protegido([&] { Executa(D.get(), sql, {}, nullptr); });
}

int TConexao::Preparos() const {
    return D->Preparos;
}

int TConexao::ComandosGuardados() const {
    return D->QuantosGuardados();
}

// ===========================================================================
// Rotinas de transacao

namespace {
// Codigos que dizem "tente de novo mais tarde".
constexpr long CodigosTransitorios[] = {
    isc_bad_db_handle, isc_bad_trans_handle,   isc_deadlock,     isc_io_error,      isc_lock_conflict,
    isc_unavailable,   isc_update_conflict,    isc_shutinprog,   isc_lock_timeout,  isc_shutdown,
    isc_conn_lost,     isc_network_error,      isc_net_read_err, isc_net_write_err, isc_io_read_err,
    isc_io_write_err,  isc_lost_db_connection, isc_cancelled,    isc_att_shutdown};
// Each of these codes is also in CodigosTransitorios, so a lost connection counts as transient
// too. Deadlock, lock conflict, update conflict and lock timeout are only in the other list: they
// call for another try, not a reconnection.
constexpr long CodigosDeConexao[] = {isc_bad_db_handle,      isc_shutdown,     isc_conn_lost,
                                     isc_network_error,      isc_net_read_err, isc_net_write_err,
                                     isc_lost_db_connection, isc_att_shutdown, isc_unavailable};
} // namespace

void DefineEsperaTrava(int segundos) {
    EsperaTrava = segundos;
}
int EsperaTravaAtual() {
    return EsperaTrava;
}

// One matching code anywhere in the list is enough, since the server may report the conflict after
// a more general first code. An empty list gives false.
bool EBanco::EhTransitorio() const {
    for (long c : Codigos)
        for (long t : CodigosTransitorios)
            if (c == t)
                return true;
    return false;
}

bool EBanco::EhPerdaDeConexao() const {
    for (long c : Codigos)
        for (long t : CodigosDeConexao)
            if (c == t)
                return true;
    return false;
}

bool ErroTransitorio(const std::exception& e) {
    // Raised by ExigeConexao before the server is called, so it is recognised by type and not by
    // code.
    if (dynamic_cast<const ESemConexao*>(&e))
        return true;
    if (auto b = dynamic_cast<const EBanco*>(&e))
        return b->EhTransitorio();
    return false;
}

// Narrower than ErroTransitorio: a lock timeout gives true there and false here.
bool ConexaoPerdida(const std::exception& e) {
    if (dynamic_cast<const ESemConexao*>(&e))
        return true;
    const auto* b = dynamic_cast<const EBanco*>(&e);
    return b && b->EhPerdaDeConexao();
}

// Joins a transaction that is already open, and esperaTrava is then ignored. TGuardaTransacao
// starts through here, so inside an open transaction its Confirma or Desfaz ends that one.
void IniciaTransacao(TConexao& conexao, int esperaTrava) {
    if (!conexao.EmTransacao())
        conexao.IniciaTransacaoBruta(esperaTrava);
}

// Does nothing without an active transaction, where ConfirmaBruta would raise.
void ConfirmaTransacao(TConexao& conexao) {
    if (conexao.EmTransacao())
        conexao.ConfirmaBruta();
}

// Also quiet when nothing is active, so cleanup code may call it after a commit. A failing
// rollback still raises.
void DesfazTransacao(TConexao& conexao) {
    if (conexao.EmTransacao())
        conexao.DesfazBruta();
}

void EncerraClienteBanco(unsigned prazoMs) {
    // Conexoes que sobraram sao fechadas pelo proprio cliente; o motor
    // embarcado grava e fecha os arquivos aqui, nao nos destrutores da saida.
    IStatus* s = Mestre()->getStatus();
    // Shutdown errors are recorded in this wrapper and dropped, so they do not interrupt the end
    // of the process.
    CheckStatusWrapper w(s);
    IProvider* prov = Mestre()->getDispatcher();
    prov->shutdown(&w, prazoMs, fb_shutrsn_app_stopped);
    prov->release();
    s->dispose();
}
