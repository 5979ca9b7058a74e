<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW" sourcelanguage="zh_CN">
<context>
    <name>AccountPage</name>
    <message>
        <source>Zendra · 登录</source>
        <translation>登入（測試）</translation>
    </message>
</context>
<context>
    <name>Notifications</name>
    <message>
        <source>你有新消息</source>
        <translation>新訊息（測試）</translation>
    </message>
</context>
</TS>
