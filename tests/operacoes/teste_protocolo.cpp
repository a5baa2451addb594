// As linhas do canal no soquete: cada pedido, resposta e evento vai e volta
// sem perder nada, e o que um cliente qualquer manda (malformado, grande
// demais, cortado, de outra versao, bytes ao acaso) vira um erro em texto,
// nunca uma excecao nem uma linha aceita pela metade.
#include "operacoes/Protocolo.h"

#include <QJsonObject>
#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace {

using Protocolo::TMensagem;

// Le takes a line without its terminator, so the final '\n' is checked and removed here. The check
// does not stop the test: if the '\n' is missing, a failure is recorded and chop still takes off
// the last byte.
QByteArray SemFimDeLinha(QByteArray l) {
    EXPECT_TRUE(l.endsWith('\n'));
    l.chop(1);
    return l;
}

// A refused line records a failure with the reader's error text and yields a default TMensagem, so
// the caller's field checks go on without dereferencing an empty optional.
TMensagem LeBem(const QByteArray& linha) {
    QString erro;
    const auto m = Protocolo::Le(SemFimDeLinha(linha), &erro);
    EXPECT_TRUE(m.has_value()) << erro.toStdString();
    return m.value_or(TMensagem{});
}

// Os argumentos dos pedidos como a janela os monta: listas de mapas,
// numeros com casas, textos com acento, booleanos.
QVariantMap ArgumentosDeUmPasse() {
    return {{QStringLiteral("linhas"),
             QVariantList{QVariantMap{{QStringLiteral("bico"), QStringLiteral("02")},
                                      {QStringLiteral("concentrador"), QStringLiteral("068")},
                                      {QStringLiteral("preco"), 6.123}},
                          QVariantMap{{QStringLiteral("bico"), QStringLiteral("03")},
                                      {QStringLiteral("concentrador"), QStringLiteral("132")},
                                      {QStringLiteral("preco"), 5.799}}}},
            {QStringLiteral("bloqueia"), true},
            {QStringLiteral("texto"), QStringLiteral("Preço não alterado: ç ã é")}};
}

TEST(Protocolo, PedidoRespostaEEventoVaoEVoltamIguais) {
    const TPedido p{Pedidos::AlteraPrecos, ArgumentosDeUmPasse()};
    const TMensagem mp = LeBem(Protocolo::Pedido(42, p));
    EXPECT_EQ(mp.Forma, TMensagem::Tipo::Pedido);
    EXPECT_EQ(mp.Id, 42u);
    EXPECT_EQ(mp.Pedido.Tipo, p.Tipo);
    // Both maps are compared as JSON objects because QVariant remembers its C++ type and the
    // parser may pick another numeric type for the same value.
    EXPECT_EQ(QJsonObject::fromVariantMap(mp.Pedido.Argumentos), QJsonObject::fromVariantMap(p.Argumentos));
    const QVariantList linhas = mp.Pedido.Argumentos.value(QStringLiteral("linhas")).toList();
    // This one must be an ASSERT: the next lines index linhas[0] and linhas[1], which would be out
    // of range in a shorter list.
    ASSERT_EQ(linhas.size(), 2);
    EXPECT_DOUBLE_EQ(linhas[0].toMap().value(QStringLiteral("preco")).toDouble(), 6.123);
    EXPECT_EQ(linhas[1].toMap().value(QStringLiteral("concentrador")).toString(), QStringLiteral("132"));

    const TResposta r{{{QStringLiteral("caixas"), QVariantList{}}, {QStringLiteral("interrompido"), false}},
                      QStringLiteral("O preço do bico 03 não foi alterado: lock conflict")};
    const TMensagem mr = LeBem(Protocolo::Resposta(42, r));
    EXPECT_EQ(mr.Forma, TMensagem::Tipo::Resposta);
    EXPECT_EQ(mr.Id, 42u);
    EXPECT_EQ(mr.Resposta.Erro, r.Erro);
    EXPECT_FALSE(mr.Resposta.Valor.value(QStringLiteral("interrompido")).toBool());

    const TEvento e{Pedidos::EncerranteLido,
                    {{QStringLiteral("indice"), 3}, {QStringLiteral("encerrante"), 31000.75}}};
    // An event can carry the id of a request, here 42, or std::nullopt as in the capture event
    // further down, which must come back with no id at all.
    const TMensagem me = LeBem(Protocolo::Evento(42, e));
    EXPECT_EQ(me.Forma, TMensagem::Tipo::Evento);
    EXPECT_EQ(me.Id, 42u);
    EXPECT_EQ(me.Evento.Tipo, e.Tipo);
    EXPECT_EQ(me.Evento.Dados.value(QStringLiteral("indice")).toInt(), 3);
    EXPECT_DOUBLE_EQ(me.Evento.Dados.value(QStringLiteral("encerrante")).toDouble(), 31000.75);
    // O evento da captura nao e de pedido nenhum.
    EXPECT_FALSE(LeBem(Protocolo::Evento(std::nullopt, {Pedidos::EventoLinha, {}})).Id.has_value());

    // ConfereVersao reports a refusal as text, so an empty string means that the version announced
    // by Ola() is accepted.
    const TMensagem ola = LeBem(Protocolo::Ola());
    EXPECT_EQ(ola.Forma, TMensagem::Tipo::Ola);
    EXPECT_TRUE(Protocolo::ConfereVersao(ola.VersaoPedida).isEmpty());
    const TMensagem erro = LeBem(Protocolo::Erro(QStringLiteral("Mensagem grande demais."), true));
    EXPECT_EQ(erro.Forma, TMensagem::Tipo::Erro);
    EXPECT_TRUE(erro.Fecha);
}

// Linha goes straight to Le, so it is written without '\n'. Erro is UTF-8 and holds just the start
// of the expected text, which lets a case leave out the detail that follows it.
struct CasoRecusado {
    const char* Nome;
    QByteArray Linha;
    const char* Erro; // o comeco do texto da recusa
};

// GoogleTest finds this overload by the type of the argument and prints the case name; without it
// a failure would show the raw bytes of the struct.
void PrintTo(const CasoRecusado& c, std::ostream* os) {
    *os << c.Nome;
}

class Recusado : public ::testing::TestWithParam<CasoRecusado> {};

TEST_P(Recusado, ViraErroEmTexto) {
    const CasoRecusado& c = GetParam();
    QString erro;
    const auto m = Protocolo::Le(c.Linha, &erro);
    EXPECT_FALSE(m.has_value());
    EXPECT_TRUE(erro.startsWith(QString::fromUtf8(c.Erro))) << erro.toStdString();
}

// The id cases pin down that nothing is coerced: "1" is not read as 1, 1.5 is not truncated and -1
// is refused. The last argument turns Nome into the test name, so names must be unique and valid
// in an identifier.
INSTANTIATE_TEST_SUITE_P(
    Casos, Recusado,
    ::testing::Values(
        CasoRecusado{"Vazia", "", "Mensagem malformada"},
        CasoRecusado{"NaoJson", "precos.carrega", "Mensagem malformada"},
        CasoRecusado{"Cortada", R"({"id":1,"pedido":"precos.car)", "Mensagem malformada"},
        CasoRecusado{"Lista", R"([1,2,3])", "Mensagem malformada: cada linha deve ser um objeto"},
        CasoRecusado{"Desconhecida", R"({"id":1,"apaga":"tudo"})", "Mensagem desconhecida"},
        CasoRecusado{"PedidoSemId", R"({"pedido":"precos.carrega"})", "Pedido sem id."},
        CasoRecusado{"IdTexto", R"({"id":"1","pedido":"precos.carrega"})", "O campo id deve ser um número"},
        CasoRecusado{"IdNegativo", R"({"id":-1,"pedido":"precos.carrega"})", "O campo id deve ser um número"},
        CasoRecusado{"IdComCasas", R"({"id":1.5,"pedido":"precos.carrega"})",
                     "O campo id deve ser um número"},
        CasoRecusado{"TipoVazio", R"({"id":1,"pedido":""})", "O campo pedido deve ser um texto"},
        CasoRecusado{"TipoNumero", R"({"id":1,"pedido":7})", "O campo pedido deve ser um texto"},
        CasoRecusado{"ArgumentosLista", R"({"id":1,"pedido":"precos.altera","argumentos":[1]})",
                     "O campo argumentos deve ser um objeto."},
        CasoRecusado{"OlaDeOutroPrograma", R"({"ola":"outro","versao":1})", "Ola malformado"},
        CasoRecusado{"OlaSemVersao", R"({"ola":"frentix"})", "Ola malformado"}),
    [](const auto& info) { return std::string(info.param.Nome); });

// Le accepts a well-formed greeting of version 2, and the refusal comes later from ConfereVersao.
// Keeping the steps apart lets the refusal name both versions. The ASSERT protects the m-> access
// below.
TEST(Protocolo, OutraVersaoERecusadaComAsDuas) {
    QString erro;
    const auto m = Protocolo::Le(R"({"ola":"frentix","versao":2})", &erro);
    ASSERT_TRUE(m.has_value()) << erro.toStdString();
    EXPECT_EQ(Protocolo::ConfereVersao(m->VersaoPedida),
              QStringLiteral("Versão 2 do protocolo não suportada: este serviço fala a versão 1."));
}

TEST(Protocolo, BytesAoAcasoNuncaPassamPorMensagem) {
    // 1.000 sequencias ao acaso, algumas com cara de JSON: cada uma e recusada
    // com um texto ou lida como mensagem inteira, e o leitor de linhas nao perde o passo.
    QRandomGenerator sorteio(1512);
    const QByteArray pedacos[] = {"{", "}",    "\"id\":", "\"pedido\":", "\"precos.carrega\"", ",", "[", "]",
                                  "1", "\xff", "\\u0000", "null"};
    Protocolo::TLeitorLinhas leitor;
    int aceitas = 0;
    for (int i = 0; i < 1000; ++i) {
        QByteArray b;
        // The upper bound is exclusive, so n goes from 1 to 63. It counts pieces, not bytes: one
        // fragment adds several bytes at once.
        const int n = int(sorteio.bounded(1, 64));
        for (int k = 0; k < n; ++k) {
            if (sorteio.bounded(2))
                b.append(pedacos[sorteio.bounded(int(std::size(pedacos)))]);
            else
                b.append(char(sorteio.bounded(256)));
        }
        // A '\n' inside b would make the line reader deliver two lines, and a '\r' at the end
        // would be stripped as part of a Windows line ending. Either would break the comparison
        // with b below.
        b.replace('\n', ' ').replace('\r', ' ');
        QString erro;
        const auto m = Protocolo::Le(b, &erro);
        // Exactly one outcome is allowed. An accepted line gives true against false, a refused one
        // false against true; a message with an error text, or a refusal without one, makes both
        // sides equal and fails.
        EXPECT_NE(m.has_value(), !erro.isEmpty()) << b.toHex().toStdString();
        aceitas += m.has_value() ? 1 : 0;
        // The same reader serves all the rounds, so a byte left over from one line would show up
        // in the next comparison.
        leitor.Acrescenta(b + '\n');
        const auto linha = leitor.Proxima();
        ASSERT_TRUE(linha.has_value());
        EXPECT_EQ(*linha, b);
    }
    EXPECT_LT(aceitas, 1000);
    EXPECT_FALSE(leitor.Proxima().has_value());
    EXPECT_FALSE(leitor.Estourou());
}

// Each element of Chegadas is one call to Acrescenta, cut wherever the case needs it, regardless
// of where lines end.
struct CasoLeitor {
    const char* Nome;
    std::vector<QByteArray> Chegadas;
    std::vector<QByteArray> Linhas; // na ordem
    bool Estoura;
};

void PrintTo(const CasoLeitor& c, std::ostream* os) {
    *os << c.Nome;
}

class Leitor : public ::testing::TestWithParam<CasoLeitor> {};

// Proxima is called until it is empty after each arrival, since one arrival may complete several
// lines or none. In EmPedacos the first two arrivals give nothing and the third gives both lines.
TEST_P(Leitor, EntregaSoLinhasInteiras) {
    const CasoLeitor& c = GetParam();
    Protocolo::TLeitorLinhas l;
    std::vector<QByteArray> lidas;
    for (const QByteArray& b : c.Chegadas) {
        l.Acrescenta(b);
        while (auto linha = l.Proxima())
            lidas.push_back(*linha);
    }
    EXPECT_EQ(lidas, c.Linhas);
    EXPECT_EQ(l.Estourou(), c.Estoura);
}

// One byte over the limit, the smallest size that must overflow.
const QByteArray Grande(Protocolo::TamanhoMaximo + 1, 'x');

// In GrandeDemaisComFim the line "1" is delivered, but the "2" after the oversized line is not: an
// overflow ends the reading. NoLimite shows that exactly TamanhoMaximo bytes still pass, with the
// '\n' not counted. In DuasNumaChegada the "3" stays pending for lack of a line end.
INSTANTIATE_TEST_SUITE_P(
    Casos, Leitor,
    ::testing::Values(CasoLeitor{"UmaDeUmaVez", {"{\"a\":1}\n"}, {"{\"a\":1}"}, false},
                      CasoLeitor{
                          "EmPedacos", {"{\"a\"", ":1}", "\n{\"b\":2}\n"}, {"{\"a\":1}", "{\"b\":2}"}, false},
                      CasoLeitor{"DuasNumaChegada", {"1\n2\n3"}, {"1", "2"}, false},
                      CasoLeitor{"FimDeLinhaDoWindows", {"1\r\n"}, {"1"}, false},
                      CasoLeitor{"SemFimAindaNaoE", {"{\"a\":1}"}, {}, false},
                      CasoLeitor{"GrandeDemaisSemFim", {Grande}, {}, true},
                      CasoLeitor{"GrandeDemaisComFim", {"1\n", Grande + "\n2\n"}, {"1"}, true},
                      CasoLeitor{"NoLimite",
                                 {QByteArray(Protocolo::TamanhoMaximo, 'y') + "\n"},
                                 {QByteArray(Protocolo::TamanhoMaximo, 'y')},
                                 false}),
    [](const auto& info) { return std::string(info.param.Nome); });

} // namespace
