#pragma once
// Segunda conexao do mesmo processo ao banco do posto (o motor embarcado nao
// deixa outro processo abrir o arquivo): cada consulta confirma sozinha e so
// ve o que ja foi confirmado.
#include "common/Banco.h"

#include <QString>

class LeitorBanco {
public:
    explicit LeitorBanco(const QString& banco) {
        Cn.DefineParam("Database", banco);
        Cn.DefineParam("User_Name", "SYSDBA");
        Cn.DefineParam("Password", "masterkey");
        Cn.Conecta();
        Q.DefineConexao(&Cn);
    }
    TConsulta& Abre(const QString& sql) {
        Q.Fecha();
        Q.DefineSQL(sql);
        Q.Abre();
        return Q;
    }
    // Primeiro campo da primeira linha como texto (NULL vira vazio).
    QString Texto(const QString& sql) {
        TConsulta& q = Abre(sql);
        return q.Eof() ? QStringLiteral("<sem linha>") : q.FieldByName(q.NomesDosCampos().first()).AsString();
    }
    // O mesmo, mas NULL aparece como "<nulo>".
    QString TextoOuNulo(const QString& sql) {
        TConsulta& q = Abre(sql);
        if (q.Eof())
            return QStringLiteral("<sem linha>");
        const TCampo c = q.FieldByName(q.NomesDosCampos().first());
        return c.IsNull() ? QStringLiteral("<nulo>") : c.AsString();
    }
    int Inteiro(const QString& sql) {
        TConsulta& q = Abre(sql);
        return q.Eof() ? -1 : q.FieldByName(q.NomesDosCampos().first()).AsInteger();
    }
    void Executa(const QString& sql) { Cn.ExecutaDireto(sql); }
    TConexao Cn;
    TConsulta Q;
};
