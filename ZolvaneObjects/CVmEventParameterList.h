#pragma once
// An event parameter whose value is a list of strings, kept in its value object. Its binary form
// adds the strings behind the plain parameter's.

#include "ZolvaneObjects/CVmEventParameter.h"

class CVmEventParameterList : public CVmEventParameter {
public:
    CVmEventParameterList();
    CVmEventParameterList(DKW::ParamFieldDataType type, const QStringList& values, const QString& name);
    CVmEventParameterList(const CVmEventParameterList& other) = default;

    void serialize(QDataStream& out) override;
    void deserialize(QDataStream& in) override;
    void CustomInit() override;
};
