<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- The source list of the live retranslation test; its catalogs are in the test. It ends in
     broken XML on purpose: what stands before the error is read, nothing after it. -->
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>Window</name>
    <message><source>打开</source></message>
    <message><source>文件</source></message>
    <message><source>编辑</source></message>
    <message><source>帮助</source></message>
    <message><source>搜索</source></message>
    <message><source>提示</source></message>
    <message><source>开始</source></message>
    <message><source>停止</source></message>
    <message><source>窗口</source></message>
    <message><source>好</source></message>
    <message><source>空</source></message>
</context>
<context>
    <name>Dialog</name>
    <message><source>确定</source></message>
    <message><source>坏之前</source></message>
    <message><source>读不到</sourcex></message>
    <message><source>之后</source></message>
</context>
</TS>
