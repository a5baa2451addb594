// duravantec-sim: mexe na pista simulada de fora do programa (pessoa ou teste).
// Usa o mesmo arquivo de estado e a mesma trava que a biblioteca.
#include "driver/EntradasDuravantec.h"
#include "simulador/Modelo.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>
#include <cmath>
#include <cstdio>
#include <exception>

using namespace Simulador;

namespace {

// Printed by main after the error message, on usage errors only. Roda compares command names by
// hand, so a new command has to be added both there and here.
const char* const Uso =
    "Uso: duravantec-sim <comando> [argumentos]\n"
    "  estado                               mostra a pista, a fila e as chamadas\n"
    "  valor <secao> <chave>                um valor do arquivo de estado (ex.: valor \"bico 068\" preco)\n"
    "  abastece <bico> <litros> [--fid CODIGO]\n"
    "                                       o bico abastece agora (bico decimal 068 ou hexa x44)\n"
    "  avulso <bico> <litros>               o bico despeja sem venda: so o encerrante anda\n"
    "  cru [--valido N] [--canal TEXTO] [--litros L] [--preco P] [--valor V]\n"
    "      [--dinheiro N] [--precolitro N] [--data TEXTO] [--hora TEXTO]\n"
    "      [--numero N] [--encerrante E] [--fid TEXTO]\n"
    "                                       poe na fila um registro montado campo a campo\n"
    "  status <posicao> <letra|codigo> [<posicao> <letra|codigo> ...]\n"
    "                                       muda o status de posicoes (L P F C A B E ou 0..255)\n"
    "  falha <PontoDeEntrada> [vezes] [depois]  as proximas chamadas da entrada falham\n"
    "                                       (depois de 'depois' chamadas que dao certo)\n"
    "  trava <PontoDeEntrada> [segundos]    a proxima chamada da entrada fica presa (padrao 3600 s)\n"
    "  ppl <bico> [texto]                   RefLePPL responde o texto (sem texto: volta ao preco)\n"
    "  demo on|off                          liga ou desliga a demonstracao\n"
    "  porta desligada|ligada               desligada: InicializaSerial falha em qualquer porta\n"
    "  reinicia                             volta o estado ao cenario\n"
    "Arquivos: DURAVANTEC_ESTADO e DURAVANTEC_CENARIO (veja simulador/README.md).\n";

// A type of its own lets main tell a badly typed command (exit 1, with the help text) from a
// simulator failure (exit 2, message only). what() is not overridden, so the text has to be read
// from Mensagem.
class ErroUso : public std::exception {
public:
    explicit ErroUso(QString m) : Mensagem(std::move(m)) {}
    QString Mensagem;
};

// It never returns, so the parsers below can go on after a check without an else branch, and Roda
// can end on a call to it.
[[noreturn]] void Uso_(const QString& mensagem) {
    throw ErroUso(mensagem);
}

// The stream is local, so its destructor flushes the text before returning.
void Escreve(const QString& texto) {
    QTextStream saida(stdout);
    saida << texto;
}

// Takes a decimal comma or point: "12,5" and "12.5" both give 12.5, while "1.234,5" turns into
// "1.234.5" and is refused. The sign is not checked; callers that need a range test it themselves.
double Real(const QString& texto, const QString& nome) {
    QString t = texto.trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok)
        Uso_(QStringLiteral("%1 inválido: '%2'").arg(nome, texto));
    return v;
}

// The whole trimmed text has to be a decimal number, so "12x" is refused. The result is 64 bits
// wide, and callers check or narrow it.
qint64 Inteiro(const QString& texto, const QString& nome) {
    bool ok = false;
    const qint64 v = texto.trimmed().toLongLong(&ok);
    if (!ok)
        Uso_(QStringLiteral("%1 inválido: '%2'").arg(nome, texto));
    return v;
}

// Bico como a estacao o conhece (decimal, "068") ou em hexa com prefixo x/0x.
int Bico_(const QString& texto) {
    // Lowercasing makes "X44" and "x44" equal. "068" and "x44" both give 68, but "44" without the
    // prefix is read as decimal 44.
    QString t = texto.trimmed().toLower();
    int codigo = -1;
    if (t.startsWith(QLatin1String("0x")))
        codigo = CodigoHexadecimal(t.mid(2).toLatin1());
    else if (t.startsWith(QLatin1Char('x')))
        codigo = CodigoHexadecimal(t.mid(1).toLatin1());
    else
        codigo = CodigoDecimal(t.toLatin1());
    // Both parsers return -1 for unreadable text, so this one test covers bad syntax as well as
    // codes that do not fit in a byte.
    if (codigo < 0 || codigo > 255)
        Uso_(QStringLiteral("bico inválido: '%1'").arg(texto));
    return codigo;
}

// Opcoes "--nome valor" a partir de um indice.
QMap<QString, QString> Opcoes(const QStringList& args, int inicio, const QStringList& validas) {
    QMap<QString, QString> opcoes;
    // Walks name and value pairs. For "abastece 068 10 --fid AB" the start is 3, so args[3] is the
    // name and args[4] its value. A repeated option keeps the last value.
    for (int i = inicio; i < args.size(); i += 2) {
        const QString nome = args[i];
        if (!nome.startsWith(QLatin1String("--")) || !validas.contains(nome.mid(2)))
            Uso_(QStringLiteral("opção desconhecida: %1").arg(nome));
        // The next argument is taken as the value whatever it looks like, so "--litros -5" yields
        // -5.
        if (i + 1 >= args.size())
            Uso_(QStringLiteral("falta o valor de %1").arg(nome));
        opcoes[nome.mid(2)] = args[i + 1];
    }
    return opcoes;
}

// The minimum counts the command itself, which sits in args[0]: 3 means two arguments after it.
void ExigeArgumentos(const QStringList& args, int minimo) {
    if (args.size() < minimo)
        Uso_(QStringLiteral("argumentos faltando para %1").arg(args.value(0)));
}

// Exact, case-sensitive match. Without it a mistyped name would be stored in Falhas or Travas and
// match no name in the table.
bool EntradaConhecida(const QString& nome) {
    for (const char* entrada : NomesEntradasDuravantec)
        if (nome == QLatin1String(entrada))
            return true;
    return false;
}

// Arguments are parsed before ComEstado where possible, so a typing error does not even take the
// lock; "cru" converts its values inside the callback. An exception thrown in a callback leaves
// the saved state as it was.
int Roda(const QStringList& args) {
    if (args.isEmpty())
        Uso_(QStringLiteral("falta o comando"));
    const QString comando = args[0];

    if (comando == QLatin1String("estado")) {
        // Even this query runs through ComEstado, which writes the state back. On a first run it
        // therefore creates the state file from the scenario.
        ComEstado([](Estado& e) { Escreve(TextoLegivel(e)); });
        return 0;
    }

    if (comando == QLatin1String("valor")) {
        ExigeArgumentos(args, 3);
        bool achou = false;
        ComEstado([&](Estado& e) {
            // Searches the ini form of the state, not the structure, so computed keys such as
            // hexa, posicao and fila can be queried too.
            for (const SecaoIni& s : IniDoEstado(e))
                if (s.Nome.compare(args[1], Qt::CaseInsensitive) == 0 && s.Tem(args[2])) {
                    const QString v = s.Valor(args[2]);
                    // Textos saem sem as aspas do arquivo.
                    Escreve(v.startsWith(QLatin1Char('"')) ? QString::fromLatin1(Descita(v)) : v);
                    Escreve(QStringLiteral("\n"));
                    achou = true;
                }
        });
        // Exit code 3 lets a script tell a missing key from a usage error (1) or a simulator
        // failure (2).
        if (!achou) {
            std::fprintf(stderr, "Sem valor [%s] %s\n", qPrintable(args[1]), qPrintable(args[2]));
            return 3;
        }
        return 0;
    }

    if (comando == QLatin1String("abastece")) {
        ExigeArgumentos(args, 3);
        const int codigo = Bico_(args[1]);
        const double litros = Real(args[2], QStringLiteral("litros"));
        const auto opcoes = Opcoes(args, 3, {QStringLiteral("fid")});
        // Without --fid this is empty, and Abastece fills in sixteen zeros.
        const QByteArray fid = opcoes.value(QStringLiteral("fid")).toLatin1();
        ComEstado([&](Estado& e) {
            // The reference points into e.Fila and lasts only as long as the callback's state, so
            // the message is built here. Dinheiro is in ten-thousandths: 579900 prints as 57.9900.
            const Abastecimento& a = Abastece(e, codigo, litros, fid);
            Escreve(
                QStringLiteral("Abastecimento %1 na fila: bico %2 (canal %3) %4 l, valor %5, encerrante %6\n")
                    .arg(a.Numero)
                    .arg(codigo, 3, 10, QLatin1Char('0'))
                    .arg(QString::fromLatin1(a.Canal))
                    .arg(a.Litros, 0, 'f', 3)
                    .arg(double(a.Dinheiro) / 10000.0, 0, 'f', 4)
                    .arg(a.Encerrante, 0, 'f', 3));
        });
        return 0;
    }

    if (comando == QLatin1String("avulso")) {
        ExigeArgumentos(args, 3);
        const int codigo = Bico_(args[1]);
        const double litros = Real(args[2], QStringLiteral("litros"));
        // A negative amount would turn the totaliser backwards.
        if (litros < 0)
            Uso_(QStringLiteral("litros negativos: '%1'").arg(args[2]));
        ComEstado([&](Estado& e) {
            const double encerrante = DespejaSemVenda(e, codigo, litros);
            Escreve(QStringLiteral("Saída sem venda: bico %1 %2 l, encerrante %3, nada na fila\n")
                        .arg(codigo, 3, 10, QLatin1Char('0'))
                        .arg(litros, 0, 'f', 3)
                        .arg(encerrante, 0, 'f', 3));
        });
        return 0;
    }

    if (comando == QLatin1String("cru")) {
        // There are no positional arguments, so options start right after the command. The map is
        // const, so o["..."] reads a value without inserting a key.
        const auto o = Opcoes(args, 1,
                              {"valido", "canal", "litros", "preco", "valor", "dinheiro", "precolitro",
                               "data", "hora", "numero", "encerrante", "fid"});
        // A bad value throws out of ComEstado before anything is saved, so a number already drawn
        // by TomaNumero is not used up either.
        ComEstado([&](Estado& e) {
            const QDateTime agora = RelogioSimulado(e);
            Abastecimento a;
            a.Valido = o.contains("valido") ? int(Inteiro(o["valido"], "valido")) : 1;
            a.Canal = o.contains("canal") ? o["canal"].toLatin1() : QByteArrayLiteral("04");
            a.Litros = o.contains("litros") ? Real(o["litros"], "litros") : 10.0;
            // The price feeds the defaults of both PrecoLitro and the total. With no options,
            // 5.799 gives PrecoLitro 57990, and 10 litres give 57.99, stored as 579900.
            const double preco = o.contains("preco") ? Real(o["preco"], "preco") : 5.799;
            a.PrecoLitro = o.contains("precolitro") ? Inteiro(o["precolitro"], "precolitro")
                                                    : std::llround(preco * 10000.0);
            const double valor = o.contains("valor") ? Real(o["valor"], "valor") : a.Litros * preco;
            // --dinheiro wins over --valor, which wins over litres times price. It is taken as the
            // raw integer, without scaling, so it can disagree with the other fields on purpose.
            a.Dinheiro =
                o.contains("dinheiro") ? Inteiro(o["dinheiro"], "dinheiro") : std::llround(valor * 10000.0);
            a.Data = o.contains("data") ? o["data"].toLatin1() : agora.toString("dd/MM/yyyy").toLatin1();
            a.Hora = o.contains("hora") ? o["hora"].toLatin1() : agora.toString("hh:mm:ss").toLatin1();
            // A number given by hand leaves the counter alone, so it may repeat one already in the
            // queue.
            a.Numero = o.contains("numero") ? qint32(Inteiro(o["numero"], "numero")) : TomaNumero(e);
            a.Encerrante = o.contains("encerrante") ? Real(o["encerrante"], "encerrante") : 0.0;
            a.Fid = o.contains("fid") ? o["fid"].toLatin1() : QByteArrayLiteral("0000000000000000");
            // Goes straight to the queue without the checks in Abastece: the channel need not
            // belong to a known nozzle, and no totaliser moves.
            e.Fila.push_back(a);
            Escreve(
                QStringLiteral("Registro cru %1 na fila (%2 na fila)\n").arg(a.Numero).arg(e.Fila.size()));
        });
        return 0;
    }

    if (comando == QLatin1String("status")) {
        // The command counts too, so complete pairs give an odd size: "status 1 B" is 3 and
        // "status 1 B 2 L" is 5.
        if (args.size() < 3 || args.size() % 2 == 0)
            Uso_(QStringLiteral("status pede pares <posicao> <letra|codigo>"));
        // All pairs are checked before the state is opened, so one bad pair means none is applied.
        QList<QPair<int, int>> mudancas;
        for (int i = 1; i + 1 < args.size(); i += 2) {
            const qint64 p = Inteiro(args[i], QStringLiteral("posição"));
            const int codigo = CodigoStatus(args[i + 1]);
            // Tested while still 64 bits wide, before the cast to int could wrap a huge number
            // into range.
            if (p < 1 || p > QuantidadePosicoes)
                Uso_(QStringLiteral("posição fora de 1..48: %1").arg(args[i]));
            if (codigo < 0)
                Uso_(QStringLiteral("status inválido: %1").arg(args[i + 1]));
            mudancas.append({int(p), codigo});
        }
        ComEstado([&](Estado& e) {
            // Positions count from 1 and the array from 0. If a position is repeated, the last
            // pair wins.
            for (const auto& [p, codigo] : mudancas)
                e.Status[p - 1] = codigo;
        });
        return 0;
    }

    if (comando == QLatin1String("falha")) {
        ExigeArgumentos(args, 2);
        if (!EntradaConhecida(args[1]))
            Uso_(QStringLiteral("ponto de entrada desconhecido: %1").arg(args[1]));
        // No count means a single failure. Zero or less cancels a pending order, delay included.
        const qint64 vezes = args.size() > 2 ? Inteiro(args[2], QStringLiteral("vezes")) : 1;
        const qint64 depois = args.size() > 3 ? Inteiro(args[3], QStringLiteral("depois")) : 0;
        ComEstado([&](Estado& e) {
            if (vezes > 0)
                e.Falhas[args[1]] = int(vezes);
            else
                e.Falhas.erase(args[1]);
            // Erasing the delay when none is given keeps one from an earlier order from applying
            // to this one. "falha X 2 3" stores 2 in Falhas and 3 in FalhasDepois.
            if (vezes > 0 && depois > 0)
                e.FalhasDepois[args[1]] = int(depois);
            else
                e.FalhasDepois.erase(args[1]);
        });
        return 0;
    }

    if (comando == QLatin1String("trava")) {
        ExigeArgumentos(args, 2);
        if (!EntradaConhecida(args[1]))
            Uso_(QStringLiteral("ponto de entrada desconhecido: %1").arg(args[1]));
        const qint64 segundos = args.size() > 2 ? Inteiro(args[2], QStringLiteral("segundos")) : 3600;
        // The limit is 604800 seconds, which also keeps the cast to int below in range. The
        // default is far under it, so args[2] exists whenever this fails.
        if (segundos > 86400 * 7)
            Uso_(QStringLiteral("segundos acima de uma semana: %1").arg(args[2]));
        ComEstado([&](Estado& e) {
            if (segundos > 0)
                e.Travas[args[1]] = int(segundos);
            else
                e.Travas.erase(args[1]);
        });
        return 0;
    }

    if (comando == QLatin1String("ppl")) {
        ExigeArgumentos(args, 2);
        const int codigo = Bico_(args[1]);
        // value(2) gives an empty text when the argument is missing, and an empty TextoPpl means
        // no fixed answer.
        const QByteArray texto = args.value(2).toLatin1();
        ComEstado([&](Estado& e) {
            // The code is well formed but absent from the state, so this is a simulator failure
            // (exit 2) and not a usage error.
            const auto it = e.Bicos.find(codigo);
            if (it == e.Bicos.end())
                throw std::runtime_error(QStringLiteral("Bico %1 não existe no cenário")
                                             .arg(codigo, 3, 10, QLatin1Char('0'))
                                             .toStdString());
            it->second.TextoPpl = texto;
        });
        return 0;
    }

    if (comando == QLatin1String("demo")) {
        ExigeArgumentos(args, 2);
        if (args[1] != QLatin1String("on") && args[1] != QLatin1String("off"))
            Uso_(QStringLiteral("demo on|off"));
        const bool liga = args[1] == QLatin1String("on");
        ComEstado([&](Estado& e) {
            e.Demo = liga;
            // Zero makes the waiting time already over, so AvancaDemo can start a fuelling on its
            // next call. One already under way keeps its nozzle and end time.
            e.DemoProximo = 0;
        });
        return 0;
    }

    if (comando == QLatin1String("porta")) {
        ExigeArgumentos(args, 2);
        if (args[1] != QLatin1String("desligada") && args[1] != QLatin1String("ligada"))
            Uso_(QStringLiteral("porta desligada|ligada"));
        const bool desligada = args[1] == QLatin1String("desligada");
        ComEstado([&](Estado& e) {
            e.PortaDesligada = desligada;
            // Disabling the port also closes it. Enabling it again does not reopen it.
            if (desligada)
                e.PortaAberta = false;
        });
        return 0;
    }

    if (comando == QLatin1String("reinicia")) {
        // Replaces everything, including the queue, call counts and pending faults. If the
        // scenario cannot be read, the exception keeps the old state.
        ComEstado([](Estado& e) { e = EstadoDoCenario(); });
        return 0;
    }

    Uso_(QStringLiteral("comando desconhecido: %1").arg(comando));
}

} // namespace

// The application object has to exist before its folder is asked for, and the default folder has
// to be set before Roda resolves any path.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Sem variavel de ambiente, os arquivos padrao ficam ao lado da ferramenta,
    // que e a mesma pasta da biblioteca.
    DefinePastaPadrao(QCoreApplication::applicationDirPath());
    QStringList args = app.arguments();
    // Drops the program name, so args[0] is the command.
    args.removeFirst();
    try {
        return Roda(args);
    } catch (const ErroUso& e) {
        std::fprintf(stderr, "%s\n%s", qPrintable(e.Mensagem), Uso);
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}
