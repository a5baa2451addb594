#pragma once
// Diario da captura: cada registro valido que a biblioteca entrega vai para
// um arquivo no disco antes de qualquer outra coisa, porque ela so o entrega
// uma vez. A entrada so termina gravada, descartada ou rejeitada; a que nao
// terminou e refeita na partida.
#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>

enum class FimEntrada { Gravado, Descartado, Rejeitado };

struct TEntradaDiario {
    qint64 Numero = 0;   // 0: ainda nao esta no arquivo
    bool Fid = false;    // leiaute de 176 bytes
    QByteArray Registro; // bytes crus como a biblioteca os escreveu
    // Lida do arquivo na partida: pode ter sido gravada antes da queda.
    bool Retomada = false;
    QDate Dia; // data da linha de entrada (so nas retomadas)
    // Destino ja decidido (arquivo de rejeitados), esperando o disco.
    bool AguardaCsv = false;
    QString MotivoCsv;
    QString BicoCsv;
    // Uma tentativa anterior caiu com erro do banco: o commit pode ter
    // chegado ao servidor sem a resposta chegar aqui.
    bool FalhouAntes = false;
};

class TDiario {
public:
    // caminho vazio: "DiarioAbastecimentos" na pasta do executavel.
    explicit TDiario(QString caminho = QString());
    ~TDiario();
    TDiario(const TDiario&) = delete;
    TDiario& operator=(const TDiario&) = delete;

    static QString NomeArquivo();
    QString Caminho() const { return Arquivo; }

    // Abre o arquivo e reserva no disco a vaga da proxima entrada, para que
    // um registro lido nunca fique sem onde ser escrito. false: indisponivel
    // (disco cheio, pasta sem escrita ou inexistente); Erro() diz por que.
    bool Prepara();
    QString Erro() const { return UltimoErro; }

    // Escreve a entrada e espera o disco confirmar (fdatasync). Levanta
    // EFrentix se nao conseguir; a entrada volta com Numero 0.
    void Acrescenta(TEntradaDiario& entrada, const QString& campos);
    // Marca o fim da entrada. Sem fdatasync: se a linha se perder numa queda,
    // a entrada e refeita e a identidade da venda evita a duplicidade.
    // false se nao conseguiu escrever (fica no Erro()).
    bool Encerra(const TEntradaDiario& entrada, FimEntrada fim, const QString& detalhe);

    // Entradas sem fim, na ordem do arquivo. Linhas truncadas por uma queda
    // no meio da escrita sao ignoradas: cada linha precisa dos campos exatos.
    QList<TEntradaDiario> Pendentes();

    // Costura de medicao (frentix-bench): o mesmo tick sem o fdatasync, ou
    // sem diario nenhum. O programa sempre roda Completo.
    enum class Modo { Completo, SemSincronia, Desligado };
    static void DefineModo(Modo modo);

    // Acima disto, sem entrada aberta, o arquivo volta a zero.
    static constexpr qint64 LimiteCompactacao = 256 * 1024;
    static QString TextoDoFim(FimEntrada fim);

private:
    void Fecha();
    // Linha final sem fim de linha (queda no meio da escrita): sai antes de acrescentar.
    void CortaPedaco();
    // Tudo ou nada (a linha cortada sai do arquivo); com sincroniza, fdatasync.
    void Escreve(const QByteArray& linha, bool sincroniza = false);
    QString Arquivo;
    int Fd = -1;
    qint64 Reservado = 0; // fim do espaco reservado no arquivo
    qint64 Proximo = 1;
    int Abertas = 0;
    bool Lido = false;
    QString UltimoErro;
};
