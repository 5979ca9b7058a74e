#include "server/ops.h"

void OpTable::add(const QString& name, OpFunction run, OpAccess access)
{
    m_ops.insert(name, Entry{std::move(run), access});
}

const OpTable::Entry* OpTable::find(const QString& name) const
{
    const auto it = m_ops.constFind(name);
    return it == m_ops.cend() ? nullptr : &it.value();
}

void registerAllOps(OpTable& table)
{
    registerCoreOps(table);
}
