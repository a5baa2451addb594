#include "app/Comunicador.h"
#include "capture/Log.h"
#include "common/Erro.h"
#include "common/Mensagem.h"
#include "common/Rotinas.h"

#include <QCoreApplication>
#include <algorithm>

namespace {

const QString SemFid = QStringLiteral("0000000000000000");

// Texto com byte de comprimento; um comprimento maior que o campo nao passa dele.
template <std::size_t N> QString TextoDe(const TextoCurto<N>& texto) {
    const std::size_t n = std::min<std::size_t>(texto.Tamanho, N);
    return DeWindows1252(QByteArray(texto.Caracteres, static_cast<int>(n)));
}

// "$" + texto lido como hexadecimal, como o StrToInt do sistema original:
// vazio ou digito fora de 0-9/A-F/a-f e erro de conversao.
int HexadecimalParaInteiro(const QString& texto) {
    const QString completo = QStringLiteral("$") + texto;
    bool ok = !texto.isEmpty();
    int valor = 0;
    for (const QChar c : texto) {
        const int d = c.isDigit() && c.unicode() < 128                   ? c.unicode() - '0'
                      : (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ? c.unicode() - 'a' + 10
                      : (c >= QLatin1Char('A') && c <= QLatin1Char('F')) ? c.unicode() - 'A' + 10
                                                                         : -1;
        if (d < 0 || valor > 0x7FFFFFF) { // muitos digitos: fora do inteiro
            ok = false;
            break;
        }
        valor = valor * 16 + d;
    }
    if (!ok)
        throw EConversao(QStringLiteral("'%1' não é um valor inteiro válido").arg(completo));
    return valor;
}

// Os campos lidos dos dois leiautes de registro.
struct TLeitura {
    bool Valido = false;
    double Valor = 0;
    double Litros = 0;
    double Preco = 0;
    QString Canal;
    QString Data;
    QString Hora;
    int Numero = 0;
    double Encerrante = 0;
    QString Fid;
};

template <typename R> TLeitura Le(const R& registro) {
    TLeitura l;
    l.Valido = registro.Valido != 0;
    l.Valor = static_cast<double>(registro.Dinheiro) / 10000.0;
    l.Litros = registro.Litros;
    l.Preco = static_cast<double>(registro.PrecoLitro) / 10000.0;
    l.Canal = TextoDe(registro.Canal);
    l.Data = TextoDe(registro.DataAbast);
    l.Hora = TextoDe(registro.HoraAbast);
    l.Numero = registro.NumeroAbast;
    l.Encerrante = registro.EncerranteAbast;
    return l;
}

// Caminho comum dos dois decodificadores; o variante FID nao confere duplicidade.
void Processa(TComunicador& c, const TLeitura& r, bool confereId) {
    if (!r.Valido)
        return;
    try {
        if (confereId && !c.IdValido(r.Numero))
            return;
        if (Arredonda(2, r.Litros) == 0)
            return;
        if (Arredonda(2, r.Preco) == 0)
            return;
        // Codigo do registro em hexadecimal; o banco conhece o bico em decimal de 3 digitos.
        c.CanalAtual = r.Canal;
        c.CanalAtual = FormataMascara(QStringLiteral("000"), HexadecimalParaInteiro(c.CanalAtual));
        if (!c.LocalizaBico()) {
            GravaLogErro(
                QStringLiteral("O sistema não encontrou nenhum bico relacionado com o concentrador ") +
                c.CanalAtual + QStringLiteral(" ID: ") + CompletaZeros(QString::number(r.Numero), 3) +
                QStringLiteral(" Dinheiro: ") + FloatParaTexto(r.Valor) + QStringLiteral(" Litros: ") +
                FloatParaTexto(r.Litros));
            return;
        }
        const QString codBico = c.Bombas.FieldByName(QStringLiteral("CodBico")).AsString();
        const bool descBico =
            !c.ParaPosto.Eof() &&
            c.ParaPosto.FieldByName(QStringLiteral("ImpreDescBico")).AsString() == QLatin1String("S");
        const QString descricao =
            c.Bombas
                .FieldByName(descBico ? QStringLiteral("DescricaoBico") : QStringLiteral("DescricaoProduto"))
                .AsString();
        const QString grade = SubstituiTexto(c.Bombas.FieldByName(QStringLiteral("Grade")).AsString(),
                                             QStringLiteral("/"), QString());
        const QString codProd = c.Bombas.FieldByName(QStringLiteral("CodProd")).AsString();
        QString hora = r.Hora;
        const QString data = r.Data;
        IniciaTransacao(c.CnKalvane);
        c.GravaAbastecimento(hora, data, codBico, descricao, codProd, grade, r.Fid, r.Litros, r.Valor,
                             r.Preco, 0, r.Encerrante, r.Numero, c.CanalAtual);
        ConfirmaTransacao(c.CnKalvane);
        QCoreApplication::processEvents();
    } catch (const std::exception& e) {
        const QString mensagem = TextoDoErro(e);
        DesfazTransacao(c.CnKalvane);
        emit c.MostraJanelaPedida();
        Mensagem::Mostra(
            QStringLiteral("Ocorreu um erro ao realizar a leitura do abastecimento:\n") + mensagem +
                QStringLiteral("\n") +
                QStringLiteral("Feche o sistema de conexão com o concentrador e o reinicie novamente!"),
            IconeMsg::Erro, BotoesMsg::Ok);
    }
}

} // namespace

void TComunicador::ProcessaAbastecimento(const FuelingRecord& registro) {
    Processa(*this, Le(registro), true);
}

void TComunicador::ProcessaAbastecimentoFid(const FuelingRecordFid& registro) {
    TLeitura l = Le(registro);
    l.Fid = TextoDe(registro.CodigoFid);
    Processa(*this, l, false);
}

bool TComunicador::IdValido(int numero) {
    ValidaID.Fecha();
    ValidaID.DefineSQL(
        QStringLiteral("Select Id\nFrom  MvAbast\nWhere Id  = :PId And\nSequencia = :PSequencia"));
    ValidaID.ParamByName(QStringLiteral("PId")) = numero;
    ValidaID.ParamByName(QStringLiteral("PSequencia")) = SequenciaAtual();
    ValidaID.Abre();
    return ValidaID.Vazia();
}

bool TComunicador::LocalizaBico() {
    Bombas.Fecha();
    Bombas.DefineSQL(QStringLiteral("Select Bombas.CodBico,\n"
                                    "    Bombas.CodTanque,\n"
                                    "    Bombas.Descricao DescricaoBico,\n"
                                    "    Bombas.CodConcentrador,\n"
                                    "    Tanques.CodTanque Grade,\n"
                                    "    Produto.CodProd,\n"
                                    "    Produto.Descricao DescricaoProduto\n"
                                    "From  Bombas\n"
                                    "Inner Join Tanques On Tanques.CodTanque = Bombas.CodTanque\n"
                                    "Inner Join Produto On Produto.CodProd = Tanques.CodProd\n"
                                    "Where Bombas.CodConcentrador = :PConcentrador"));
    Bombas.ParamByName(QStringLiteral("PConcentrador")) = CanalAtual;
    Bombas.Abre();
    Bombas.Primeiro();
    return !Bombas.Vazia();
}

QString TComunicador::SqlInsereAbastecimento() {
    return QStringLiteral("INSERT into mvabast(           mvabast.Data,"
                          "               mvabast.Hora,               mvabast.CodBico,"
                          "            mvabast.Combustivel,        mvabast.Litragem,"
                          "           mvabast.Valor,              mvabast.CodProd,"
                          "            mvabast.CodGrade,           mvabast.CodFid,"
                          "             mvabast.PrecoUnit,          mvabast.Desconto,"
                          "           mvabast.Emitido,            mvabast.Id,"
                          "                 mvabast.Sequencia,"
                          "          mvabast.EncerranteFinal)  Values("
                          "                       :PData,                     :PHora,"
                          "                     :PCodBico,                  :PCombustivel,"
                          "              :PLitragem,                 :PValor,"
                          "                    :PCodProd,                  :PCodGrade,"
                          "                 :PCodFid,                   :PPrecoUnit,"
                          "                :PDesconto,                 :PEmitido,"
                          "                  :PId,                       :PSequencia,"
                          "                :PEncerranteFinal)       ");
}

void TComunicador::GravaAbastecimento(QString& hora, const QString& data, const QString& codBico,
                                      const QString& descricao, const QString& codProd, const QString& grade,
                                      const QString& codFid, double volume, double valor, double precoUnit,
                                      double desconto, double encerrante, int numero, const QString& canal) {
    try {
        QTime t = TextoParaHora(hora);
        // O banco recebe a data como valor de data, nao como texto dd.mm.yyyy.
        const QDate dia = TextoParaData(data);
        bool ocupado = false;
        do {
            MvAbast.Fecha();
            MvAbast.DefineSQL(
                QStringLiteral("Select * From MvAbast      Where Data    = :PData    And   Hora    = "
                               ":PHora    And   CodBico = :PCodBico"));
            MvAbast.ParamByName(QStringLiteral("PData")) = dia;
            MvAbast.ParamByName(QStringLiteral("PHora")) = HoraParaTexto(t);
            MvAbast.ParamByName(QStringLiteral("PCodBico")) = codBico;
            MvAbast.Abre();
            ocupado = !MvAbast.Vazia();
            // Mesmo bico, data e hora ja gravados: um segundo depois (23:59:59 vira 00:00:00).
            if (ocupado)
                t = t.addSecs(1);
        } while (ocupado);
        hora = HoraParaTexto(t);

        {
            TConsulta insere(&CnKalvane);
            insere.DefineSQL(SqlInsereAbastecimento());
            const int sequencia = SequenciaAtual();
            insere.ParamByName(QStringLiteral("PData")) = dia;
            insere.ParamByName(QStringLiteral("PHora")) = hora;
            insere.ParamByName(QStringLiteral("PCodBico")) = codBico;
            insere.ParamByName(QStringLiteral("PCombustivel")) = descricao;
            insere.ParamByName(QStringLiteral("PLitragem")) = volume;
            insere.ParamByName(QStringLiteral("PValor")) = valor;
            insere.ParamByName(QStringLiteral("PCodProd")) = codProd;
            insere.ParamByName(QStringLiteral("PCodGrade")) = grade;
            if (UsaFid && codFid != SemFid)
                insere.ParamByName(QStringLiteral("PCodFid")) = codFid;
            else
                insere.ParamByName(QStringLiteral("PCodFid")).DefineNulo();
            insere.ParamByName(QStringLiteral("PPrecoUnit")) = precoUnit;
            insere.ParamByName(QStringLiteral("PDesconto")) = desconto;
            insere.ParamByName(QStringLiteral("PEmitido")) = QStringLiteral("N");
            insere.ParamByName(QStringLiteral("PId")) = numero;
            insere.ParamByName(QStringLiteral("PSequencia")) = sequencia;
            insere.ParamByName(QStringLiteral("PEncerranteFinal")) = encerrante;
            try {
                insere.ExecSQL();
            } catch (const std::exception& e) {
                const QString mensagem = TextoDoErro(e);
                Mensagem::Mostra(QStringLiteral("Erro ao tentar gravar o abastecimento ") + mensagem,
                                 IconeMsg::Informacao, BotoesMsg::Ok);
                // Todos os valores da venda vao junto, para poder lancar a venda a mao.
                GravaLogErro(QStringLiteral("Erro ao tentar gravar o abastecimento:  Sequencia: ") +
                             QString::number(sequencia) + QStringLiteral(" Data: ") + DataParaTexto(dia) +
                             QStringLiteral(" Hora: ") + hora + QStringLiteral(" Bico: ") + codBico +
                             QStringLiteral(" Erro: ") + mensagem + QStringLiteral(" Litros: ") +
                             FloatParaTexto(volume) + QStringLiteral(" Dinheiro: ") + FloatParaTexto(valor) +
                             QStringLiteral(" Preço: ") + FloatParaTexto(precoUnit) +
                             QStringLiteral(" ID: ") + QString::number(numero) +
                             QStringLiteral(" Encerrante: ") + FloatParaTexto(encerrante) +
                             QStringLiteral(" Concentrador: ") + canal);
            }
        }

        try {
            Log()->GravaLog(data, hora, codBico, volume, valor, precoUnit, QString::number(SequenciaAtual()),
                            QString::number(numero), canal);
        } catch (const std::exception& e) {
            // Sem a linha do log a venda continua gravada: nada e desfeito.
            const QString mensagem = TextoDoErro(e);
            try {
                GravaLogErro(QStringLiteral("Erro ao gravar o log de operação: ") + mensagem);
            } catch (...) {
                // O aviso abaixo ainda mostra a falha.
            }
            Mensagem::Mostra(
                QStringLiteral("O abastecimento foi gravado, mas não foi possível gravar o log de "
                               "operação:\n") +
                    mensagem,
                IconeMsg::Erro, BotoesMsg::Ok);
        }

        if (numero == 9999)
            AvancaSequencia();
    } catch (const std::exception&) {
        throw EFrentix(QStringLiteral("Erro ao Gravar o Abastecimento"));
    }
}

void TComunicador::AvancaSequencia() {
    try {
        // Relido antes de editar: um avanco desfeito antes nao deixa valor velho no cache.
        SequenciaAbast.Fecha();
        SequenciaAbast.Abre();
        if (SequenciaAbast.Eof())
            Levanta(QStringLiteral("ParaPosto sem linha"));
        const int atual = SequenciaAbast.FieldByName(QStringLiteral("SequenciaAbast")).AsInteger();
        TConsulta grava(&CnKalvane);
        grava.DefineSQL(
            QStringLiteral("Update ParaPosto Set SequenciaAbast = :PNova Where SequenciaAbast = :PAtual"));
        grava.ParamByName(QStringLiteral("PNova")) = atual + 1;
        grava.ParamByName(QStringLiteral("PAtual")) = atual;
        if (grava.ExecSQL() < 1)
            Levanta(QStringLiteral("Sequência alterada por outro usuário"));
        SequenciaAbast.Fecha();
        SequenciaAbast.Abre();
    } catch (const std::exception&) {
        throw EFrentix(QStringLiteral("Erro ao Atualizar a Sequência de Abastecimentos."));
    }
    SequenciaAlterada = true;
}
