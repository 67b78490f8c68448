#pragma once

#include <QString>

class QObject;
class QWidget;
class FbDatabase;

// The interface of the suite's document windows. A document window is a
// widget that also derives from IZQDoc; the host reaches it with zqDocOf().
// The operations keep their order and names.
class IZQDoc {
public:
    virtual ~IZQDoc() = default;

    virtual bool CopyDoc() = 0;
    virtual bool DeleteDoc(const QString& NumDoc) = 0;
    virtual void SetLangNum(int LNum) = 0;
    virtual QObject* EventDoc(int EventNum, QObject* EventObj) = 0;
    virtual bool InitDoc() = 0;
    virtual bool IsPrintDoc() = 0;
    virtual bool ReInitDoc() = 0;
    virtual QString GetNameDoc() = 0;
    virtual int GetNumDoc() = 0;
    virtual QString GetNumScreenDoc() = 0;
    virtual bool LoadDoc() = 0;
    virtual bool NewDoc() = 0;
    virtual bool PrintDoc(QObject* CurPrint) = 0;
    virtual bool SaveDoc() = 0;
    virtual void SetEdit(bool lEdit) = 0;
    virtual void SetDataBase(FbDatabase* DataBase) = 0;
    virtual void SetNumScreenDoc(const QString& SNumDoc) = 0;
    virtual void SetTemplate(const QString& TypeKey) = 0;
    virtual void SetMenu() = 0;
    virtual bool IsCloseDoc() = 0;
    virtual bool IsMDIDoc() = 0;
    virtual bool IsEmbDoc() = 0;
    virtual void SetRibbonCnt(QWidget* RForm) = 0;
};

// The document interface of a window, or nullptr when it has none.
IZQDoc* zqDocOf(QObject* window);
