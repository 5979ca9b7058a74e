<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>AccountPage</name>
    <message>
        <source>服务器证书和协议版本验证通过。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>请输入账号和密码。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>正在注册…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>正在登录…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>先输入已有账号和密码。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>正在提交本机的设备公钥…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>恢复设备</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>输入注册时保存的账户恢复密钥。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>让已登录设备核对并批准</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>查看登录申请</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>登录申请已被拒绝。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>登录申请已取消。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>登录申请已过期，请重新申请。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>在已登录设备打开「账号 → 登录设备」，通过二维码、附近分享或独立公钥核对批准申请。批准后重新登录。也可使用账户恢复密钥换机。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>请在已登录设备上核对本次申请。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>保存账户恢复密钥</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>换机或丢失旧设备时，可用账号密码和这把密钥恢复文字记录。请将密钥保存在自己的密码管理器或离线安全位置。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>显示密钥</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>隐藏密钥</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>我已单独保存</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>本服运营说明</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>正在检查 TLS 连接…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zendra · 登录</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>无法读取所选证书。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>请仅选择公开证书。此文件包含私钥，无法导入。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>请选择 256 KiB 以内的 PEM 证书文件。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>无法在本机保存所选证书。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>用户名或 UID</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>密码</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>解锁已保存的凭据</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>删除本机凭据</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>登录</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>注册新账号</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>更多选项</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>保留登录凭据</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>申请登录新设备</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>使用账户恢复密钥换机</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>高级 · 服务器连接</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>地址</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>端口</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>信任证书</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>可选 PEM 文件路径</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>选择</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>选择信任证书</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>恢复默认服务器</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>测试连接</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>查看本服运营与投诉渠道</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>显示配对二维码与附近分享</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>本机申请公钥</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>请输入有效的服务器地址</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>服务器  %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>地址应为域名、IPv4 或 IPv6，端口范围为 1–65535。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>确认服务器</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>已为 %1 选择自定义信任证书。请确认这是你要使用的证书。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>连接 %1 后，该服务器的运营者可获知你的 IP 地址及账号。请使用独立密码。好友和聊天记录保存在各自的服务器。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>使用此证书</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>切换服务器</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>取消</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>选择服务器信任证书</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ChatClient</name>
    <message>
        <source>联系人数据损坏。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>联系人公钥无效或发生变化，请核对设备身份。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>请先登录。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>未找到该账号</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>不能屏蔽自己的账号。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>设备公钥无效。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>本机已撤销，请从受信设备核对。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>请选择待批准设备。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>设备无效。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>发送受限，%1 秒后可重试。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>请使用与旧密码不同的 12 至 128 个字符，且不能只含空格或包含控制字符。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>当前密码不正确。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>请先转让或解散你拥有的多人群，再注销账号。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>待处理的好友申请已满，请稍后再试。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>申请来源已失效，请重新查找该账号。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>好友申请已变更，请刷新后重试。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>已屏蔽联系，操作未送达。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>服务器返回 %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>本机不在最新设备名单，请刷新。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>消息加密失败或长度过大。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>设备信封总大小超过上限，请缩短正文。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>协议版本不兼容。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>该服务器没有提供运营说明。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>运营者尚未公布</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>服务器 %1（端口 %2）
运营者：%3
运营地区：%4
投诉渠道：%5
处理与复核：%6</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>

在线聊天密文保留 %1 天，本服灾难恢复备份保留 %2 天，举报材料保留 %3 天。

登录后可从「帮助」举报用户或群，并在账号处置页面申诉。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>聊天记录写入失败，请检查磁盘空间和权限。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>请在 %1 秒后重试。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>请先设置服务器地址与端口。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>发行版的服务证书格式错误。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>无法读取 CA 证书文件。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CA 证书文件格式错误。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>请求超过协议上限。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>服务器拒绝连接，请核对地址和端口。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>服务器在响应前断开了连接，请重试。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>无法解析服务器名称。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>连接服务器超时。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>网络连接已中断，请检查网络后重试。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>网络错误（%1）。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>TLS 证书验证失败：%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>服务器连接超时。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>服务器响应过大。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>服务器响应格式错误。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>输入的完整公钥与待核对设备不符。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>设备名单缺失或原始公钥已变更，请刷新并核对身份。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>设备名单无效。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>请先独立核对账号 %1 新设备的完整公钥。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>配对凭证已过期，或账号、设备及服务器不匹配。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>无法创建账号目录。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>另一客户端正在访问设备密钥，请重试。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>无法读取设备标识。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>设备标识无效。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>本配置中没有已登记设备，请申请新设备并在受信设备上批准。若全部受信设备和备份恢复密钥均已丢失，旧记录可能无法恢复。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>无法写入设备标识。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>设备认证挑战无效。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>服务器未提供受支持的设备身份证明。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>本机设备仍在等待受信设备批准。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>恢复挑战无效或已过期。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>设备认证响应与本机身份不一致。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>认证服务器返回的设备名单无效。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>本机不在已认证设备名单。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>恢复密钥与账户不匹配。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>该账号已在另一个客户端打开。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>本地聊天记录无法解密。请保留原文件。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>账号原始公钥发生变化，请核对服务地址与身份。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>服务器实例已改变；请核对地址并使用独立的本地配置。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>账户恢复公钥已变化，请核对服务器与账号身份。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>无法打开本机待保存的恢复密钥。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>无法保存本机恢复密钥。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>无法清除本机待交付的恢复密钥。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>账户恢复密钥格式或校验码错误。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>此服务器尚未提供修改密码功能。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>请核对当前 UID 并输入密码。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>服务器未确认注销。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>账号已注销，部分本地缓存未能清除。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>注销设备证明失败。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>注销身份核对失败。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>请输入 1 至 8192 字节的请求消息并登录。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>请求对象无效或对方设备公钥已变更。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>请先解除屏蔽。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>已有请求消息等待发送。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>请求消息加密后过大。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>该请求已处理，请刷新。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>请求消息身份校验失败，可以拒绝此请求。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>陌生人请求列表无效。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>陌生人请求公钥无效。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>消息页格式无效。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>消息身份或序号校验失败，已保留同步位置。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>本机文件请作为附件发送。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>请输入 1 至 8192 字节的消息并确认已登录。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>请选择已通过验证的好友。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>账户恢复公钥已变化，旧核验关系已停止用于云端归档。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>发给自己</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>消息已撤回</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>引用的消息已撤回或不可见。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>只能撤回自己已发送的消息。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>撤回记录格式错误。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>撤回记录无效。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>群列表格式错误。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>群成员公钥或身份发生冲突，请核对设备。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>群成员名单不完整。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>群消息页格式错误。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>群消息序号或身份无效。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>群消息发送方公钥发生变化。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>群消息身份或成员版本校验失败。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>群消息长度应为 1 至 8192 字节。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>请等待成员名单更新，或确认仍在群中。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>提及对象已离群或无权提醒全体。</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CredentialVault</name>
    <message>
        <source>请检查本机解锁方式及输入。密码至少 10 个字符，手势至少连接 6 个不同的点。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>本机验证尝试过于频繁，请稍后再试或手动登录。</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>GroupWindow</name>
    <message>
        <source>群聊</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>登录申请</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>UID 已复制</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>查看资料</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>修改备注</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>删除好友</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>好友备注</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>仅对自己可见</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>删除 UID %1 的好友关系？</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>聊天</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>群聊</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>群聊 (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zendra  ·  UID %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>发给自己</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>消息请求</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>消息请求 (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>新朋友</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>新朋友 (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>密钥不可用</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>对方正在输入…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>核对设备密钥</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>请与好友当面或通过其他可信渠道逐项核对指纹。

我的设备 · %1
%2

对方设备 · %3
%4</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zendra</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>黑名单</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>复制 UID</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>退出登录</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>会话</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>个人主页与设置</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>搜索会话</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>添加好友</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>暂无会话</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>好友</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>核对密钥</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>拉黑</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>选择一个会话，开始聊天</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>输入消息…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>附件与语音</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>发送</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>设备密钥不可用，请检查系统密钥存储，或用受信设备批准新设备。若全部受信设备和备份恢复密钥均已丢失，旧记录可能无法恢复。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>本机验证失败。可重试、选择其他方式，或手动输入账号口令。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>无法读取发行清单</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>此版本尚不能安装更新</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>置顶 · </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> · %1 未读</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> · 免打扰</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>草稿 · %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>会话</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>发给自己</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>搜索聊天记录…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>我的收藏…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>新消息系统通知</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>置顶此私聊</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>消息免打扰</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>发送已读回执</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>共享输入状态</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>标记未读</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>定时消失…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>保留消息</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 分钟</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 小时</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 天</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>7 天</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>此后发送的消息</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>从发送起保留多久</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
