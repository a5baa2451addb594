/*
 * Keeps the simulated forecourt in an ini text file that several processes can share, and holds
 * the rules that change it. ComEstado is the way in: under a file lock it loads the state, or
 * builds it from the scenario, hands it to a callback and then replaces the file. EstadoDoIni and
 * IniDoEstado mirror each other, so a new field has to be added to both or it is lost between two
 * calls. Abastece, DespejaSemVenda and AvancaDemo change just the Estado they are given, and need
 * to run inside that callback for the change to last. Errors are thrown as std::runtime_error.
 */
#include "simulador/Modelo.h"

#include "driver/EntradasDuravantec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRandomGenerator>
#include <QSaveFile>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

namespace Simulador {

namespace {

// The index of a letter is its status code: L=0, P=1, F=2, C=3, A=4, B=5, E=6. The code below
// compares with 0, 4 and 5 directly, so this order cannot change on its own.
const char* const Letras = "LPFCABE";

[[noreturn]] void Falha(const QString& mensagem) {
    throw std::runtime_error(mensagem.toStdString());
}

// A static inside a function is built on first use, so it does not depend on the initialisation
// order of other globals. It belongs to the process and is not saved in the state.
QString& PastaDefinida() {
    static QString pasta;
    return pasta;
}

// Writes the shortest digits that read back as the same double, so 5.799 stays "5.799" and values
// do not drift as the file is rewritten over and over.
QString Numero(double valor) {
    return QString::number(valor, 'g', QLocale::FloatingPointShortest);
}

// Returns the first section with that name, or null if there is none. The pointer goes into the
// caller's list and is valid only while that list is alive and unchanged.
const SecaoIni* Acha(const QList<SecaoIni>& secoes, const QString& nome) {
    for (const SecaoIni& s : secoes)
        if (s.Nome.compare(nome, Qt::CaseInsensitive) == 0)
            return &s;
    return nullptr;
}

// A missing key gives the default, but a key that is present and unreadable throws, so a typing
// error in a scenario is not mistaken for the default. "porta=" with nothing after it also throws.
qint64 Inteiro(const SecaoIni& s, const QString& chave, qint64 padrao) {
    if (!s.Tem(chave))
        return padrao;
    bool ok = false;
    const qint64 v = s.Valor(chave).toLongLong(&ok);
    if (!ok)
        Falha(QStringLiteral("Simulador: valor inteiro inválido em [%1] %2: '%3'")
                  .arg(s.Nome, chave, s.Valor(chave)));
    return v;
}

// Same rule as Inteiro for missing and bad values, and a decimal comma is accepted: "5,799" reads
// as 5.799.
double Real(const SecaoIni& s, const QString& chave, double padrao) {
    if (!s.Tem(chave))
        return padrao;
    bool ok = false;
    QString t = s.Valor(chave);
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    const double v = t.toDouble(&ok);
    if (!ok)
        Falha(QStringLiteral("Simulador: valor numérico inválido em [%1] %2: '%3'")
                  .arg(s.Nome, chave, s.Valor(chave)));
    return v;
}

// Unlike the numeric readers, an unknown word is not an error: whatever is not S, SIM, 1 or ON
// counts as no, so "demo=true" reads as off.
bool SimNao(const SecaoIni& s, const QString& chave, bool padrao) {
    if (!s.Tem(chave))
        return padrao;
    const QString v = s.Valor(chave).toUpper();
    return v == QLatin1String("S") || v == QLatin1String("SIM") || v == QLatin1String("1") ||
           v == QLatin1String("ON");
}

// Texto vem entre aspas quando o estado o gravou; no cenario pode vir cru.
QByteArray Texto(const SecaoIni& s, const QString& chave) {
    return Descita(s.Valor(chave));
}

void Adiciona(SecaoIni& s, const QString& chave, const QString& valor) {
    s.Linhas.append({chave, valor});
}

// Rounds litres to thousandths, so 12.3456 becomes 12.346. Applied after each sum, it keeps binary
// fractions from piling up in a totaliser.
double Arredonda3(double v) {
    return std::round(v * 1000.0) / 1000.0;
}

} // namespace

// ------------------------------------------------------------------ ini

QString SecaoIni::Valor(const QString& chave, const QString& padrao) const {
    // Chave repetida: vale a ultima, como num arquivo emendado.
    for (auto l = Linhas.crbegin(); l != Linhas.crend(); ++l)
        if (l->first.compare(chave, Qt::CaseInsensitive) == 0)
            return l->second;
    return padrao;
}

// Lets the readers tell an absent key, which takes the default, from one that is present but
// empty.
bool SecaoIni::Tem(const QString& chave) const {
    for (const auto& l : Linhas)
        if (l.first.compare(chave, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QList<SecaoIni> LeIni(const QByteArray& texto) {
    QList<SecaoIni> secoes;
    secoes.append(SecaoIni{}); // linhas antes da primeira secao
    // Trimming also removes the carriage return of files with Windows line ends.
    for (const QByteArray& bruta : texto.split('\n')) {
        const QString linha = QString::fromUtf8(bruta).trimmed();
        // A comment has to start its line. After a value, ';' and '#' are part of the value.
        if (linha.isEmpty() || linha.startsWith(QLatin1Char(';')) || linha.startsWith(QLatin1Char('#')))
            continue;
        if (linha.startsWith(QLatin1Char('[')) && linha.endsWith(QLatin1Char(']'))) {
            // simplified() collapses inner spaces, so "[ bico  068 ]" is stored as "bico 068".
            secoes.append(SecaoIni{linha.mid(1, linha.size() - 2).simplified(), {}});
            continue;
        }
        const qsizetype igual = linha.indexOf(QLatin1Char('='));
        // Refuses both a line without '=' (-1) and one with an empty key (0).
        if (igual <= 0)
            Falha(QStringLiteral("Simulador: linha inválida: '%1'").arg(linha));
        // Only the first '=' splits, so a value may contain others. Spaces at the ends of a text
        // survive only inside quotes, since the trim happens outside them.
        secoes.last().Linhas.append({linha.left(igual).trimmed(), linha.mid(igual + 1).trimmed()});
    }
    // The nameless section is kept only if it received lines. It was appended before the loop, so
    // first() has an element even for an empty file.
    if (secoes.first().Linhas.isEmpty())
        secoes.removeFirst();
    return secoes;
}

// Values go out as they are, without escaping. Free text has to pass through Cita first, or a line
// break in it would split the entry and LeIni would fail or misread it.
QByteArray EscreveIni(const QList<SecaoIni>& secoes) {
    QByteArray texto;
    for (const SecaoIni& s : secoes) {
        if (!texto.isEmpty())
            texto += '\n';
        texto += '[' + s.Nome.toUtf8() + "]\n";
        for (const auto& l : s.Linhas)
            texto += l.first.toUtf8() + '=' + l.second.toUtf8() + '\n';
    }
    return texto;
}

// Turns any bytes into one line of printable ASCII. The bytes A, quote, 0x0A come out as
// "A\"\x0a", outer quotes included. Hex escapes have exactly two digits, which Descita counts on.
QString Cita(const QByteArray& texto) {
    QString r = QStringLiteral("\"");
    for (char c : texto) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
            r += QStringLiteral("\\") + QLatin1Char(c);
        else if (b < 0x20 || b >= 0x7f)
            r += QStringLiteral("\\x%1").arg(b, 2, 16, QLatin1Char('0'));
        else
            r += QLatin1Char(c);
    }
    return r + QLatin1Char('"');
}

QByteArray Descita(const QString& valor) {
    // Text without both quotes is taken literally, backslashes included, so a scenario written by
    // hand needs no escaping.
    if (valor.size() < 2 || !valor.startsWith(QLatin1Char('"')) || !valor.endsWith(QLatin1Char('"')))
        return valor.toLatin1();
    const QString miolo = valor.mid(1, valor.size() - 2);
    QByteArray r;
    for (qsizetype i = 0; i < miolo.size(); ++i) {
        const QChar c = miolo.at(i);
        if (c == QLatin1Char('\\') && i + 1 < miolo.size()) {
            const QChar d = miolo.at(i + 1);
            // The escape takes four characters, so index i + 3 has to exist. For \x0a at i = 0 the
            // digits are at 2 and 3; adding 3 here plus the loop's own step lands just after it.
            if (d == QLatin1Char('x') && i + 3 < miolo.size()) {
                r += static_cast<char>(miolo.mid(i + 2, 2).toUInt(nullptr, 16));
                i += 3;
            } else {
                // Covers the escaped quote and backslash. An \x cut short also ends here and
                // yields a plain "x"; a lone backslash at the end is kept by the branch below.
                r += d.toLatin1();
                i += 1;
            }
        } else {
            r += c.toLatin1();
        }
    }
    return r;
}

// ------------------------------------------------------------------ caminhos

QString PastaPadrao() {
    // A folder set by DefinePastaPadrao comes first, then that of the module holding this code,
    // and the current directory last.
    if (!PastaDefinida().isEmpty())
        return PastaDefinida();
    // Dentro do programa: a pasta da propria biblioteca, ao lado do executavel.
    Dl_info info{};
    // dladdr finds the module that contains this very function. Inside a shared library that gives
    // the library's path, not that of the program that loaded it.
    if (dladdr(reinterpret_cast<void*>(&PastaPadrao), &info) && info.dli_fname && info.dli_fname[0])
        return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
    return QDir::currentPath();
}

// Nothing is cached, so this applies to paths resolved from now on. Processes that should share a
// track have to arrive at the same folder, because the state and lock paths both come from it.
void DefinePastaPadrao(const QString& pasta) {
    PastaDefinida() = pasta;
}

// A variable that is set but empty counts as unset. ComEstado adds ".trava" to this path, so
// changing it changes the lock as well.
QString CaminhoEstado() {
    const QString env = qEnvironmentVariable("DURAVANTEC_ESTADO");
    return env.isEmpty() ? PastaPadrao() + QStringLiteral("/duravantec-estado.ini") : env;
}

QString CaminhoCenario() {
    const QString env = qEnvironmentVariable("DURAVANTEC_CENARIO");
    // Returned without checking that the file exists: a wrong path then makes EstadoDoCenario
    // throw, and does not quietly select the built-in scenario.
    if (!env.isEmpty())
        return env;
    const QString aoLado = PastaPadrao() + QStringLiteral("/duravantec-cenario.ini");
    // An empty result stands for the built-in scenario, both in EstadoDoCenario and in
    // TextoLegivel.
    return QFile::exists(aoLado) ? aoLado : QString();
}

// Goes through LeIni like a file on disk, so it has to follow the same syntax. By the formula in
// Posicao, codes 4, 68, 132 and 196 fall on position 1, and 5, 69, 133 and 197 on position 2.
QByteArray CenarioEmbutido() {
    // O posto de demonstracao: bicos, precos e encerrantes do banco demo.
    return QByteArrayLiteral("; Posto de demonstracao: posicoes 1 e 2, oito bicos\n"
                             "[concentrador]\n"
                             "porta=1\n"
                             "demo=S\n"
                             "demo_intervalo=15\n"
                             "demo_duracao=6\n"
                             "demo_litros_minimo=5\n"
                             "demo_litros_maximo=40\n"
                             "relogio_deslocamento=0\n"
                             "proximo_numero=1\n"
                             "[bico 004]\npreco=5.799\nencerrante=10000\n"
                             "[bico 005]\npreco=5.799\nencerrante=15000\n"
                             "[bico 068]\npreco=5.999\nencerrante=20000\n"
                             "[bico 069]\npreco=5.999\nencerrante=25000\n"
                             "[bico 132]\npreco=3.899\nencerrante=30000\n"
                             "[bico 133]\npreco=3.899\nencerrante=35000\n"
                             "[bico 196]\npreco=6.149\nencerrante=40000\n"
                             "[bico 197]\npreco=6.149\nencerrante=45000\n");
}

// ------------------------------------------------------------------ estado <-> ini

Estado EstadoDoCenario() {
    const QString caminho = CaminhoCenario();
    if (caminho.isEmpty())
        return EstadoDoIni(LeIni(CenarioEmbutido()), QString());
    QFile arquivo(caminho);
    if (!arquivo.open(QIODevice::ReadOnly))
        Falha(QStringLiteral("Simulador: não foi possível ler o cenário %1").arg(caminho));
    // A scenario is read by the same parser as a saved state, so it may also bring a queue,
    // statuses, faults and locks.
    return EstadoDoIni(LeIni(arquivo.readAll()), caminho);
}

// The code of a nozzle comes from its section name and the queue from its sections. The keys hexa,
// posicao and fila are written for whoever reads the file and ignored here, so editing them
// changes nothing.
Estado EstadoDoIni(const QList<SecaoIni>& secoes, const QString& origem) {
    Estado e;
    e.Cenario = origem;
    if (const SecaoIni* c = Acha(secoes, QStringLiteral("concentrador"))) {
        // A saved state carries its own origin, which replaces the argument. That is why ComEstado
        // can pass an empty one.
        if (c->Tem(QStringLiteral("cenario")))
            e.Cenario = QString::fromUtf8(Texto(*c, QStringLiteral("cenario")));
        e.Porta = static_cast<int>(Inteiro(*c, QStringLiteral("porta"), 1));
        e.PortaAberta = SimNao(*c, QStringLiteral("porta_aberta"), false);
        e.PortaDesligada = SimNao(*c, QStringLiteral("porta_desligada"), false);
        e.Separador = QString::fromLatin1(Texto(*c, QStringLiteral("separador")));
        e.Demo = SimNao(*c, QStringLiteral("demo"), false);
        e.DemoIntervalo = static_cast<int>(Inteiro(*c, QStringLiteral("demo_intervalo"), 15));
        e.DemoDuracao = static_cast<int>(Inteiro(*c, QStringLiteral("demo_duracao"), 6));
        e.DemoLitrosMinimo = Real(*c, QStringLiteral("demo_litros_minimo"), 5);
        e.DemoLitrosMaximo = Real(*c, QStringLiteral("demo_litros_maximo"), 40);
        e.DemoProximo = Inteiro(*c, QStringLiteral("demo_proximo"), 0);
        e.DemoBico = static_cast<int>(Inteiro(*c, QStringLiteral("demo_bico"), -1));
        e.DemoLitros = Real(*c, QStringLiteral("demo_litros"), 0);
        e.DemoFim = Inteiro(*c, QStringLiteral("demo_fim"), 0);
        e.Deslocamento = Inteiro(*c, QStringLiteral("relogio_deslocamento"), 0);
        // Brings the counter into 0..9999. In C++ the remainder keeps the sign, so -1 stays -1 and
        // the next step makes it 9999, while 10000 becomes 0.
        e.ProximoNumero = static_cast<int>(Inteiro(*c, QStringLiteral("proximo_numero"), 1)) % 10000;
        if (e.ProximoNumero < 0)
            e.ProximoNumero += 10000;
        e.AcertosRelogio = static_cast<int>(Inteiro(*c, QStringLiteral("acertos_relogio"), 0));
        e.UltimoTextoRelogio = Texto(*c, QStringLiteral("ultimo_texto_relogio"));
    }
    for (const SecaoIni& s : secoes) {
        const QStringList partes = s.Nome.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (partes.size() == 2 && partes[0].compare(QLatin1String("bico"), Qt::CaseInsensitive) == 0) {
            // The number in the section name is decimal: "[bico 068]" is code 68, the same nozzle
            // as hexa 44.
            const int codigo = CodigoDecimal(partes[1].toLatin1());
            if (codigo < 0 || codigo > 255)
                Falha(QStringLiteral("Simulador: código de bico inválido: [%1]").arg(s.Nome));
            Bico b;
            b.Codigo = codigo;
            b.Preco = Real(s, QStringLiteral("preco"), 0);
            b.Encerrante = Real(s, QStringLiteral("encerrante"), 0);
            b.TextoPpl = Texto(s, QStringLiteral("texto_ppl"));
            // Keyed by code, so a second section for the same nozzle replaces the first one
            // entirely.
            e.Bicos[codigo] = b;
        } else if (partes.size() == 2 &&
                   partes[0].compare(QLatin1String("abastecimento"), Qt::CaseInsensitive) == 0) {
            Abastecimento a;
            a.Valido = static_cast<int>(Inteiro(s, QStringLiteral("valido"), 1));
            a.Dinheiro = Inteiro(s, QStringLiteral("dinheiro"), 0);
            a.Litros = Real(s, QStringLiteral("litros"), 0);
            a.PrecoLitro = Inteiro(s, QStringLiteral("precolitro"), 0);
            a.Canal = Texto(s, QStringLiteral("canal"));
            a.Data = Texto(s, QStringLiteral("data"));
            a.Hora = Texto(s, QStringLiteral("hora"));
            a.Numero = static_cast<qint32>(Inteiro(s, QStringLiteral("numero"), 0));
            a.Encerrante = Real(s, QStringLiteral("encerrante"), 0);
            a.Fid = Texto(s, QStringLiteral("fid"));
            // The queue follows the order of the sections in the file. The number after
            // "abastecimento" is not looked at.
            e.Fila.push_back(a);
        }
    }
    if (const SecaoIni* st = Acha(secoes, QStringLiteral("status"))) {
        // Positions that are not listed keep their initial status. Values may be letters or
        // numbers, since CodigoStatus takes both, and a bad entry throws before it could index
        // outside the array.
        for (const auto& l : st->Linhas) {
            bool ok = false;
            const int p = l.first.toInt(&ok);
            const int codigo = CodigoStatus(l.second);
            if (!ok || p < 1 || p > QuantidadePosicoes || codigo < 0)
                Falha(QStringLiteral("Simulador: status inválido: %1=%2").arg(l.first, l.second));
            e.Status[p - 1] = codigo;
        }
    }
    // Entries that are zero, negative or not a number are dropped here and in the next two
    // sections, so a name present in the map means something is still pending.
    if (const SecaoIni* f = Acha(secoes, QStringLiteral("falhas")))
        for (const auto& l : f->Linhas)
            if (l.second.toInt() > 0)
                e.Falhas[l.first] = l.second.toInt();
    if (const SecaoIni* f = Acha(secoes, QStringLiteral("falhas_depois")))
        for (const auto& l : f->Linhas)
            if (l.second.toInt() > 0)
                e.FalhasDepois[l.first] = l.second.toInt();
    if (const SecaoIni* t = Acha(secoes, QStringLiteral("travas")))
        for (const auto& l : t->Linhas)
            if (l.second.toInt() > 0)
                e.Travas[l.first] = l.second.toInt();
    // Zeros are kept here, unlike in the sections above, because IniDoEstado lists entries that
    // were not called as well.
    if (const SecaoIni* c = Acha(secoes, QStringLiteral("chamadas")))
        for (const auto& l : c->Linhas)
            e.Chamadas[l.first] = l.second.toInt();
    if (const SecaoIni* a = Acha(secoes, QStringLiteral("argumentos")))
        for (const auto& l : a->Linhas)
            e.Argumentos[l.first] = Descita(l.second);
    return e;
}

// Builds the complete image of the state, defaults included. ComEstado writes it to disk, and the
// tool's "valor" command searches it.
QList<SecaoIni> IniDoEstado(const Estado& e) {
    QList<SecaoIni> secoes;
    SecaoIni c{QStringLiteral("concentrador"), {}};
    // The path is encoded as UTF-8 before quoting, and EstadoDoIni decodes it the same way. The
    // separator uses Latin-1 in both directions; mixing the two would garble accented characters.
    Adiciona(c, QStringLiteral("cenario"), Cita(e.Cenario.toUtf8()));
    Adiciona(c, QStringLiteral("porta"), QString::number(e.Porta));
    Adiciona(c, QStringLiteral("porta_aberta"), e.PortaAberta ? QStringLiteral("S") : QStringLiteral("N"));
    Adiciona(c, QStringLiteral("porta_desligada"),
             e.PortaDesligada ? QStringLiteral("S") : QStringLiteral("N"));
    Adiciona(c, QStringLiteral("separador"), Cita(e.Separador.toLatin1()));
    Adiciona(c, QStringLiteral("demo"), e.Demo ? QStringLiteral("S") : QStringLiteral("N"));
    Adiciona(c, QStringLiteral("demo_intervalo"), QString::number(e.DemoIntervalo));
    Adiciona(c, QStringLiteral("demo_duracao"), QString::number(e.DemoDuracao));
    Adiciona(c, QStringLiteral("demo_litros_minimo"), Numero(e.DemoLitrosMinimo));
    Adiciona(c, QStringLiteral("demo_litros_maximo"), Numero(e.DemoLitrosMaximo));
    Adiciona(c, QStringLiteral("demo_proximo"), QString::number(e.DemoProximo));
    Adiciona(c, QStringLiteral("demo_bico"), QString::number(e.DemoBico));
    Adiciona(c, QStringLiteral("demo_litros"), Numero(e.DemoLitros));
    Adiciona(c, QStringLiteral("demo_fim"), QString::number(e.DemoFim));
    Adiciona(c, QStringLiteral("relogio_deslocamento"), QString::number(e.Deslocamento));
    Adiciona(c, QStringLiteral("proximo_numero"), QString::number(e.ProximoNumero));
    Adiciona(c, QStringLiteral("acertos_relogio"), QString::number(e.AcertosRelogio));
    Adiciona(c, QStringLiteral("ultimo_texto_relogio"), Cita(e.UltimoTextoRelogio));
    // Recomputed from the queue at each save, so it can be queried without counting sections.
    Adiciona(c, QStringLiteral("fila"), QString::number(e.Fila.size()));
    secoes.append(c);

    for (const auto& [codigo, b] : e.Bicos) {
        // Three digits with leading zeros, so code 4 becomes "bico 004". That is the name the
        // "valor" command has to be given.
        SecaoIni s{QStringLiteral("bico %1").arg(codigo, 3, 10, QLatin1Char('0')), {}};
        Adiciona(s, QStringLiteral("hexa"), QString::fromLatin1(Hexadecimal(codigo)));
        Adiciona(s, QStringLiteral("posicao"), QString::number(Posicao(codigo)));
        Adiciona(s, QStringLiteral("preco"), Numero(b.Preco));
        Adiciona(s, QStringLiteral("encerrante"), Numero(b.Encerrante));
        // Left out when empty: without the key, the nozzle has no fixed answer.
        if (!b.TextoPpl.isEmpty())
            Adiciona(s, QStringLiteral("texto_ppl"), Cita(b.TextoPpl));
        secoes.append(s);
    }

    SecaoIni st{QStringLiteral("status"), {}};
    // All positions are written, also those with status 0, so each one can be queried by its
    // number.
    for (int p = 1; p <= QuantidadePosicoes; ++p)
        Adiciona(st, QString::number(p), LetraStatus(e.Status[p - 1]));
    secoes.append(st);

    SecaoIni f{QStringLiteral("falhas"), {}};
    for (const auto& [nome, vezes] : e.Falhas)
        Adiciona(f, nome, QString::number(vezes));
    secoes.append(f);
    SecaoIni fd{QStringLiteral("falhas_depois"), {}};
    for (const auto& [nome, vezes] : e.FalhasDepois)
        Adiciona(fd, nome, QString::number(vezes));
    secoes.append(fd);

    SecaoIni tr{QStringLiteral("travas"), {}};
    for (const auto& [nome, segundos] : e.Travas)
        Adiciona(tr, nome, QString::number(segundos));
    secoes.append(tr);

    // Contagem de todas as entradas, chamadas ou nao: testes provam que nada foi chamado.
    SecaoIni ch{QStringLiteral("chamadas"), {}};
    // Goes by the name table and not by the map. A count stored under a name outside the table is
    // not written and would be gone on the next load, so a new entry point has to be added to the
    // table.
    for (const char* nome : NomesEntradasDuravantec) {
        const auto it = e.Chamadas.find(QLatin1String(nome));
        Adiciona(ch, QLatin1String(nome), QString::number(it == e.Chamadas.end() ? 0 : it->second));
    }
    secoes.append(ch);

    SecaoIni ar{QStringLiteral("argumentos"), {}};
    for (const auto& [nome, texto] : e.Argumentos)
        Adiciona(ar, nome, Cita(texto));
    secoes.append(ar);

    // The number is the current place in the queue, counted from 1. When the front record leaves,
    // the others move up a section; the record's own identity is in "numero".
    int i = 0;
    for (const Abastecimento& a : e.Fila) {
        SecaoIni s{QStringLiteral("abastecimento %1").arg(++i), {}};
        Adiciona(s, QStringLiteral("valido"), QString::number(a.Valido));
        Adiciona(s, QStringLiteral("dinheiro"), QString::number(a.Dinheiro));
        Adiciona(s, QStringLiteral("litros"), Numero(a.Litros));
        Adiciona(s, QStringLiteral("precolitro"), QString::number(a.PrecoLitro));
        Adiciona(s, QStringLiteral("canal"), Cita(a.Canal));
        Adiciona(s, QStringLiteral("data"), Cita(a.Data));
        Adiciona(s, QStringLiteral("hora"), Cita(a.Hora));
        Adiciona(s, QStringLiteral("numero"), QString::number(a.Numero));
        Adiciona(s, QStringLiteral("encerrante"), Numero(a.Encerrante));
        Adiciona(s, QStringLiteral("fid"), Cita(a.Fid));
        secoes.append(s);
    }
    return secoes;
}

// ------------------------------------------------------------------ trava e arquivo

void ComEstado(const std::function<void(Estado&)>& funcao) {
    // Load, callback and save all happen under one lock, so processes change the state one at a
    // time and no update is lost. Do not call it from inside its own callback: the second open
    // gets a separate flock, which would wait forever for the first. A slow callback holds up all
    // other users of the same state.
    const QString caminho = CaminhoEstado();
    // Trava num arquivo a parte: o estado e trocado por rename, e a trava
    // precisa continuar no mesmo inode.
    const QByteArray trava = QFile::encodeName(caminho + QStringLiteral(".trava"));
    // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor, which would hold
    // the lock after this process closed its own. The lock file itself stays on disk between
    // calls.
    const int fd = ::open(trava.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        Falha(QStringLiteral("Simulador: não foi possível abrir a trava %1: %2")
                  .arg(QFile::decodeName(trava), QString::fromLocal8Bit(std::strerror(errno))));
    // Releases the lock on every way out, including exceptions from the callback. It is declared
    // before the QSaveFile and so destroyed after it, which keeps the commit under the lock.
    struct Fecha {
        int fd;
        ~Fecha() { ::close(fd); } // fechar solta a trava
    } fecha{fd};
    // Waits without a time limit. A signal can interrupt the wait with EINTR, which just means
    // trying again; other errors throw.
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR)
            Falha(QStringLiteral("Simulador: não foi possível travar %1").arg(QFile::decodeName(trava)));

    Estado estado;
    QFile arquivo(caminho);
    // A missing or zero-length file counts as no state yet, and the track starts from the
    // scenario.
    if (arquivo.exists() && arquivo.size() > 0) {
        if (!arquivo.open(QIODevice::ReadOnly))
            Falha(QStringLiteral("Simulador: não foi possível ler o estado %1").arg(caminho));
        estado = EstadoDoIni(LeIni(arquivo.readAll()), QString());
        arquivo.close();
    } else {
        estado = EstadoDoCenario();
    }

    // If this throws, the code below does not run and the old file stays as it was. The operations
    // rely on that to drop half-made changes.
    funcao(estado);

    // Writes go to a temporary file that replaces the old one in commit(), so a crash halfway
    // leaves the previous state whole. With the fallback off, a folder where no temporary file can
    // be created gives an error and not an overwrite in place.
    QSaveFile novo(caminho);
    novo.setDirectWriteFallback(false);
    if (!novo.open(QIODevice::WriteOnly))
        Falha(QStringLiteral("Simulador: não foi possível gravar o estado %1").arg(caminho));
    novo.write(QByteArrayLiteral("; Estado do concentrador simulado (gravado a cada chamada).\n"
                                 "; Use duravantec-sim para mexer; apague para voltar ao cenario.\n"));
    novo.write(EscreveIni(IniDoEstado(estado)));
    // QSaveFile remembers earlier write errors and makes commit() fail, so the write calls above
    // need no checks of their own.
    if (!novo.commit())
        Falha(QStringLiteral("Simulador: não foi possível gravar o estado %1").arg(caminho));
}

// ------------------------------------------------------------------ codigos

int Posicao(int codigo) {
    // Codes repeat their position every 64, starting at 4: 4, 68 and 132 give 1, and 67 gives 64.
    // Adding 64 before the second remainder handles codes under 4, so 3 gives 64 and not 0. The
    // result runs from 1 to 64 and can exceed QuantidadePosicoes, so compare before indexing
    // Status.
    return ((codigo - 4) % 64 + 64) % 64 + 1;
}

// Two uppercase digits, the form Abastece puts in Canal: 68 gives "44" and 4 gives "04".
QByteArray Hexadecimal(int codigo) {
    return QByteArray::number(codigo, 16).toUpper().rightJustified(2, '0');
}

// The explicit base 10 keeps leading zeros from meaning octal, so "068" is 68. Returns -1 for
// unreadable or negative text and sets no upper limit; callers check 255.
int CodigoDecimal(const QByteArray& texto) {
    bool ok = false;
    const int v = texto.trimmed().toInt(&ok, 10);
    return ok && v >= 0 ? v : -1;
}

// Same contract as CodigoDecimal in base 16: "44" gives 68.
int CodigoHexadecimal(const QByteArray& texto) {
    bool ok = false;
    const int v = texto.trimmed().toInt(&ok, 16);
    return ok && v >= 0 ? v : -1;
}

QString LetraStatus(int codigo) {
    // Codes with no letter are shown as numbers, which CodigoStatus reads back, so a status such
    // as 7 survives being saved.
    if (codigo >= 0 && codigo <= 6)
        return QString(QLatin1Char(Letras[codigo]));
    return QString::number(codigo);
}

int CodigoStatus(const QString& texto) {
    const QString t = texto.trimmed().toUpper();
    // Letters are tried first. A single digit is not among them and falls through to the number
    // below, so "B" and "5" both give 5.
    if (t.size() == 1) {
        const char* achada = std::strchr(Letras, t.at(0).toLatin1());
        // strchr also matches the terminator when asked for character 0, which toLatin1 returns
        // for characters outside Latin-1. Testing *achada stops that from passing as code 7.
        if (achada && *achada)
            return static_cast<int>(achada - Letras);
    }
    bool ok = false;
    const int v = t.toInt(&ok);
    return ok && v >= 0 && v <= 255 ? v : -1;
}

// ------------------------------------------------------------------ pista

QDateTime RelogioSimulado(const Estado& estado) {
    // Shifts the real clock by the stored number of seconds. AvancaDemo measures time on the real
    // clock instead, so changing this offset does not disturb its pauses.
    return QDateTime::currentDateTime().addSecs(estado.Deslocamento);
}

int TomaNumero(Estado& estado) {
    const int numero = estado.ProximoNumero;
    // Runs from 0 to 9999 and starts over: after 9999 comes 0. A number therefore identifies a
    // record only within the last ten thousand.
    estado.ProximoNumero = (numero + 1) % 10000;
    return numero;
}

const Abastecimento& Abastece(Estado& estado, int codigo, double litros, const QByteArray& fid) {
    const auto it = estado.Bicos.find(codigo);
    if (it == estado.Bicos.end())
        Falha(QStringLiteral("Bico %1 não existe no cenário").arg(codigo, 3, 10, QLatin1Char('0')));
    const int posicao = Posicao(codigo);
    // Status 5 is "B". The limit is tested first to protect the index, and a nozzle whose position
    // is beyond the table is never treated as blocked.
    if (posicao <= QuantidadePosicoes && estado.Status[posicao - 1] == 5)
        Falha(QStringLiteral("Bico %1 bloqueado: nada abastecido").arg(codigo, 3, 10, QLatin1Char('0')));
    Bico& bico = it->second;
    // Both refusals come before this first change. The totaliser moves before the record is built,
    // so the record carries the reading after the fuelling.
    bico.Encerrante = Arredonda3(bico.Encerrante + litros);
    const QDateTime agora = RelogioSimulado(estado);
    Abastecimento a;
    a.Valido = 1;
    a.Litros = litros;
    a.PrecoLitro = std::llround(bico.Preco * 10000.0);
    // Money is in ten-thousandths and computed from the unrounded product: 10 litres at 5.799 give
    // 579900. llround matters because the binary product may fall just short of the integer, and a
    // plain cast would lose one unit.
    a.Dinheiro = std::llround(litros * bico.Preco * 10000.0);
    a.Canal = Hexadecimal(codigo);
    a.Data = agora.toString(QStringLiteral("dd/MM/yyyy")).toLatin1();
    a.Hora = agora.toString(QStringLiteral("hh:mm:ss")).toLatin1();
    // Taken after the checks, so a refused fuelling leaves no gap in the numbering.
    a.Numero = TomaNumero(estado);
    a.Encerrante = bico.Encerrante;
    // Cuts a longer identifier to 16 characters; a shorter one is not padded.
    a.Fid = fid.isEmpty() ? QByteArrayLiteral("0000000000000000") : fid.left(16);
    estado.Fila.push_back(a);
    // Refers to the record inside the queue, so use it before the queue changes or the state goes
    // away.
    return estado.Fila.back();
}

double DespejaSemVenda(Estado& estado, int codigo, double litros) {
    const auto it = estado.Bicos.find(codigo);
    if (it == estado.Bicos.end())
        Falha(QStringLiteral("Bico %1 não existe no cenário").arg(codigo, 3, 10, QLatin1Char('0')));
    // Bloqueio e do concentrador: a bomba em modo autonomo despeja assim mesmo.
    it->second.Encerrante = Arredonda3(it->second.Encerrante + litros);
    // Returns the new reading. No record is queued and no number is used, so the totaliser gets
    // ahead of the sum of the sales.
    return it->second.Encerrante;
}

// A two-step machine kept in the state, with no timer of its own: it moves only when called.
// DemoBico below 0 means waiting until DemoProximo; otherwise that nozzle is running until
// DemoFim. Both times are in epoch milliseconds, while the configured ones are in seconds.
void AvancaDemo(Estado& estado) {
    if (!estado.Demo)
        return;
    const qint64 agora = QDateTime::currentMSecsSinceEpoch();
    auto* sorteio = QRandomGenerator::global();
    if (estado.DemoBico < 0 && agora >= estado.DemoProximo) {
        QList<int> livres;
        for (const auto& [codigo, bico] : estado.Bicos) {
            const int p = Posicao(codigo);
            // Only positions at status 0 take part, so a nozzle whose position is busy through
            // another nozzle is not drawn.
            if (p <= QuantidadePosicoes && estado.Status[p - 1] == 0)
                livres.append(codigo);
        }
        if (livres.isEmpty()) {
            // With nothing free, it tries again after one full interval.
            estado.DemoProximo = agora + qint64(estado.DemoIntervalo) * 1000;
        } else {
            // bounded(n) gives 0 to n - 1 and needs n above zero, which the empty-list branch
            // ensures.
            estado.DemoBico = livres.at(sorteio->bounded(static_cast<int>(livres.size())));
            // If the maximum is below the minimum the range becomes 0 and the minimum is used.
            // With 5 and 40, a draw of 0.5 gives 5 + 0.5 * 35 = 22.5 litres.
            const double faixa = std::max(0.0, estado.DemoLitrosMaximo - estado.DemoLitrosMinimo);
            estado.DemoLitros = Arredonda3(estado.DemoLitrosMinimo + sorteio->generateDouble() * faixa);
            estado.DemoFim = agora + qint64(estado.DemoDuracao) * 1000;
            // Posicao em "A" enquanto a bomba corre.
            estado.Status[Posicao(estado.DemoBico) - 1] = 4;
        }
    }
    // Not an else: with a duration of zero the fuelling starts and ends in the same call.
    if (estado.DemoBico >= 0 && agora >= estado.DemoFim) {
        const int codigo = estado.DemoBico;
        const int p = Posicao(codigo);
        estado.DemoBico = -1;
        // Freed only if still at 4, so a status set by hand during the fuelling is kept.
        if (p <= QuantidadePosicoes && estado.Status[p - 1] == 4)
            estado.Status[p - 1] = 0;
        // The nozzle may have been blocked while running. Abastece would throw for that, and for a
        // missing nozzle, and undo the whole call; here the sale is simply skipped.
        if (estado.Bicos.count(codigo) && !(p <= QuantidadePosicoes && estado.Status[p - 1] == 5))
            Abastece(estado, codigo, estado.DemoLitros);
        // Intervalo sorteado entre metade e uma vez e meia o configurado.
        const qint64 base = qint64(estado.DemoIntervalo) * 1000;
        // With an interval of 15 s, base is 15000 and the pause falls between 7500 and 22500 ms.
        // The upper bound is exclusive, hence base + 1.
        estado.DemoProximo = agora + base / 2 + (base > 0 ? sorteio->bounded(base + 1) : 0);
    }
}

// Text for people, not read back by the parser. Use IniDoEstado where a program needs the values.
QString TextoLegivel(const Estado& e) {
    QString t;
    t += QStringLiteral("Estado: %1\n").arg(CaminhoEstado());
    t += QStringLiteral("Cenário: %1\n").arg(e.Cenario.isEmpty() ? QStringLiteral("(embutido)") : e.Cenario);
    t += QStringLiteral("Porta serial: %1 (%2)\n").arg(e.Porta).arg(e.PortaAberta ? "aberta" : "fechada");
    t += QStringLiteral("Relógio: %1 (deslocamento %2 s), acertos: %3, último texto: \"%4\"\n")
             .arg(RelogioSimulado(e).toString(QStringLiteral("dd/MM/yyyy hh:mm:ss")))
             .arg(e.Deslocamento)
             .arg(e.AcertosRelogio)
             .arg(QString::fromLatin1(e.UltimoTextoRelogio));
    t += QStringLiteral("Próximo número: %1\n").arg(e.ProximoNumero);
    t += QStringLiteral("Separador do preço (RefLePPL): %1\n")
             .arg(e.Separador.isEmpty() ? QStringLiteral("o do locale do processo") : e.Separador);
    t += QStringLiteral("Demonstração: %1 (intervalo %2 s)\n")
             .arg(e.Demo ? "ligada" : "desligada")
             .arg(e.DemoIntervalo);
    t += QStringLiteral("Bicos:\n");
    for (const auto& [codigo, b] : e.Bicos) {
        // Computed first because a position beyond the table has no status to read and is shown as
        // "-".
        const int p = Posicao(codigo);
        t +=
            QStringLiteral("  %1 (hexa %2) posição %3 status %4 preço %5 encerrante %6%7\n")
                .arg(codigo, 3, 10, QLatin1Char('0'))
                .arg(QString::fromLatin1(Hexadecimal(codigo)))
                .arg(p)
                .arg(p <= QuantidadePosicoes ? LetraStatus(e.Status[p - 1]) : QStringLiteral("-"))
                .arg(b.Preco, 0, 'f', 3)
                .arg(b.Encerrante, 0, 'f', 3)
                .arg(
                    b.TextoPpl.isEmpty()
                        ? QString()
                        : QStringLiteral(" (RefLePPL responde \"%1\")").arg(QString::fromLatin1(b.TextoPpl)));
    }
    QStringList outras;
    // Lists just the exceptions, since status 0 is the resting state.
    for (int p = 1; p <= QuantidadePosicoes; ++p)
        if (e.Status[p - 1] != 0)
            outras << QStringLiteral("%1=%2").arg(p).arg(LetraStatus(e.Status[p - 1]));
    t += QStringLiteral("Posições fora de L: %1\n")
             .arg(outras.isEmpty() ? QStringLiteral("nenhuma") : outras.join(' '));
    t += QStringLiteral("Fila: %1 abastecimento(s)\n").arg(e.Fila.size());
    for (const Abastecimento& a : e.Fila)
        t += QStringLiteral(
                 "  nº %1 canal \"%2\" válido %3 litros %4 valor %5 preço %6 %7 %8 encerrante %9 fid %10\n")
                 .arg(a.Numero)
                 .arg(QString::fromLatin1(a.Canal))
                 .arg(a.Valido)
                 .arg(Numero(a.Litros))
                 .arg(double(a.Dinheiro) / 10000.0, 0, 'f', 4)
                 .arg(double(a.PrecoLitro) / 10000.0, 0, 'f', 4)
                 .arg(QString::fromLatin1(a.Data), QString::fromLatin1(a.Hora))
                 .arg(Numero(a.Encerrante))
                 .arg(QString::fromLatin1(a.Fid));
    // Shows how many failures are left, not the delays in FalhasDepois; those can be read with
    // "valor falhas_depois <nome>".
    QStringList falhas;
    for (const auto& [nome, vezes] : e.Falhas)
        falhas << QStringLiteral("%1 x%2").arg(nome).arg(vezes);
    t += QStringLiteral("Falhas pendentes: %1\n")
             .arg(falhas.isEmpty() ? QStringLiteral("nenhuma") : falhas.join(", "));
    QStringList travas;
    for (const auto& [nome, segundos] : e.Travas)
        travas << QStringLiteral("%1 %2 s").arg(nome).arg(segundos);
    t += QStringLiteral("Travas pendentes: %1\n")
             .arg(travas.isEmpty() ? QStringLiteral("nenhuma") : travas.join(", "));
    QStringList chamadas;
    // Entries with a zero count are skipped here, although the file lists them.
    for (const auto& [nome, vezes] : e.Chamadas)
        if (vezes > 0)
            chamadas << QStringLiteral("%1=%2").arg(nome).arg(vezes);
    t += QStringLiteral("Chamadas: %1\n")
             .arg(chamadas.isEmpty() ? QStringLiteral("nenhuma") : chamadas.join(' '));
    return t;
}

} // namespace Simulador
