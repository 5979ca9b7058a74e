<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>AccountPage</name>
    <message>
        <source>Zendra · 登录</source>
        <translation>Sign in (test)</translation>
    </message>
</context>
<context>
    <name>Notifications</name>
    <message>
        <source>你有新消息</source>
        <translation>New &lt;b&gt;message&lt;/b&gt; (test)</translation>
    </message>
</context>
</TS>
