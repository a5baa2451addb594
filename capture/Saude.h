#pragma once
// Situacao da captura num arquivo pequeno na pasta do programa, para as
// ferramentas de monitoramento (Zabbix, Nagios, Icinga) lerem sem janela e
// sem tela: "frentix --situacao" le e responde como um plugin delas.
#include <QByteArray>
#include <QDateTime>
#include <QString>

class TEstadoCaptura;

inline constexpr const char* NomeArquivoSaude = "SituacaoFrentix.json";
// Arquivo mais velho que isto: o programa nao esta rodando (ou esta preso).
inline constexpr qint64 LimiteSaudeSegundos = 60;
// Sem mudanca na situacao, o arquivo e regravado so a cada tanto.
inline constexpr qint64 IntervaloSaudeSegundos = 5;

// O arquivo na pasta do executavel.
QString CaminhoSaude();

// Troca o arquivo inteiro de uma vez: quem le nunca ve metade. Chamado a
// cada passo da captura: grava quando algo mudou, ou a cada
// IntervaloSaudeSegundos. Nunca levanta: false quando nao gravou (disco
// cheio, pasta sem escrita), e o monitoramento ve o arquivo envelhecer.
bool GravaSaude(const TEstadoCaptura& estado, int pendentes, const QDateTime& agora);
bool GravaSaude(const QString& caminho, const TEstadoCaptura& estado, int pendentes, const QDateTime& agora);

// Codigos de saida da convencao dos plugins de monitoramento.
enum class CodigoSaude { Ok = 0, Aviso = 1, Critico = 2, Desconhecido = 3 };

struct TLeituraSaude {
    CodigoSaude Codigo = CodigoSaude::Desconhecido;
    // "FRENTIX OK - captura normal, última venda 14:02:11, 153 hoje | vendas=153 pendentes=0"
    QString Linha;
    // O mesmo como objeto JSON (uma linha).
    QByteArray Json;
};

TLeituraSaude LeSaude(const QString& caminho, const QDateTime& agora);
