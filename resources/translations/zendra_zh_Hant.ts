<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW" sourcelanguage="zh_CN">
<context>
    <name>AccountPage</name>
    <message>
        <source>服务器证书和协议版本验证通过。</source>
        <translation>伺服器憑證與通訊協定版本驗證通過。</translation>
    </message>
    <message>
        <source>请输入账号和密码。</source>
        <translation>請輸入帳號和密碼。</translation>
    </message>
    <message>
        <source>正在注册…</source>
        <translation>正在註冊…</translation>
    </message>
    <message>
        <source>正在登录…</source>
        <translation>正在登入…</translation>
    </message>
    <message>
        <source>先输入已有账号和密码。</source>
        <translation>請先輸入既有的帳號和密碼。</translation>
    </message>
    <message>
        <source>正在提交本机的设备公钥…</source>
        <translation>正在提交本機的裝置公鑰…</translation>
    </message>
    <message>
        <source>恢复设备</source>
        <translation>復原裝置</translation>
    </message>
    <message>
        <source>输入注册时保存的账户恢复密钥。</source>
        <translation>輸入註冊時儲存的帳號復原金鑰。</translation>
    </message>
    <message>
        <source>让已登录设备核对并批准</source>
        <translation>讓已登入的裝置核對並核准</translation>
    </message>
    <message>
        <source>查看登录申请</source>
        <translation>查看登入申請</translation>
    </message>
    <message>
        <source>登录申请已被拒绝。</source>
        <translation>登入申請已被拒絕。</translation>
    </message>
    <message>
        <source>登录申请已取消。</source>
        <translation>登入申請已取消。</translation>
    </message>
    <message>
        <source>登录申请已过期，请重新申请。</source>
        <translation>登入申請已過期，請重新申請。</translation>
    </message>
    <message>
        <source>在已登录设备打开「账号 → 登录设备」，通过二维码、附近分享或独立公钥核对批准申请。批准后重新登录。也可使用账户恢复密钥换机。</source>
        <translation>在已登入的裝置開啟「帳號 → 登入裝置」，透過 QR 碼、附近分享或另行核對的公鑰核准申請。核准後重新登入。也可使用帳號復原金鑰更換裝置。</translation>
    </message>
    <message>
        <source>请在已登录设备上核对本次申请。</source>
        <translation>請在已登入的裝置上核對本次申請。</translation>
    </message>
    <message>
        <source>保存账户恢复密钥</source>
        <translation>儲存帳號復原金鑰</translation>
    </message>
    <message>
        <source>换机或丢失旧设备时，可用账号密码和这把密钥恢复文字记录。请将密钥保存在自己的密码管理器或离线安全位置。</source>
        <translation>更換裝置或遺失舊裝置時，可用帳號密碼和這把金鑰復原文字紀錄。請將金鑰保存在自己的密碼管理工具或離線的安全位置。</translation>
    </message>
    <message>
        <source>显示密钥</source>
        <translation>顯示金鑰</translation>
    </message>
    <message>
        <source>隐藏密钥</source>
        <translation>隱藏金鑰</translation>
    </message>
    <message>
        <source>我已单独保存</source>
        <translation>我已另行保存</translation>
    </message>
    <message>
        <source>本服运营说明</source>
        <translation>本伺服器營運說明</translation>
    </message>
    <message>
        <source>正在检查 TLS 连接…</source>
        <translation>正在檢查 TLS 連線…</translation>
    </message>
    <message>
        <source>Zendra · 登录</source>
        <translation>Zendra · 登入</translation>
    </message>
    <message>
        <source>无法读取所选证书。</source>
        <translation>無法讀取所選的憑證。</translation>
    </message>
    <message>
        <source>请仅选择公开证书。此文件包含私钥，无法导入。</source>
        <translation>請只選擇公開憑證。此檔案含有私鑰，無法匯入。</translation>
    </message>
    <message>
        <source>请选择 256 KiB 以内的 PEM 证书文件。</source>
        <translation>請選擇 256 KiB 以內的 PEM 憑證檔案。</translation>
    </message>
    <message>
        <source>无法在本机保存所选证书。</source>
        <translation>無法在本機儲存所選的憑證。</translation>
    </message>
    <message>
        <source>用户名或 UID</source>
        <translation>使用者名稱或 UID</translation>
    </message>
    <message>
        <source>密码</source>
        <translation>密碼</translation>
    </message>
    <message>
        <source>解锁已保存的凭据</source>
        <translation>解鎖已儲存的登入資訊</translation>
    </message>
    <message>
        <source>删除本机凭据</source>
        <translation>刪除本機登入資訊</translation>
    </message>
    <message>
        <source>登录</source>
        <translation>登入</translation>
    </message>
    <message>
        <source>注册新账号</source>
        <translation>註冊新帳號</translation>
    </message>
    <message>
        <source>更多选项</source>
        <translation>更多選項</translation>
    </message>
    <message>
        <source>保留登录凭据</source>
        <translation>保留登入資訊</translation>
    </message>
    <message>
        <source>申请登录新设备</source>
        <translation>申請登入新裝置</translation>
    </message>
    <message>
        <source>使用账户恢复密钥换机</source>
        <translation>使用帳號復原金鑰更換裝置</translation>
    </message>
    <message>
        <source>高级 · 服务器连接</source>
        <translation>進階 · 伺服器連線</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>位址</translation>
    </message>
    <message>
        <source>端口</source>
        <translation>連接埠</translation>
    </message>
    <message>
        <source>信任证书</source>
        <translation>信任憑證</translation>
    </message>
    <message>
        <source>可选 PEM 文件路径</source>
        <translation>選填的 PEM 檔案路徑</translation>
    </message>
    <message>
        <source>选择</source>
        <translation>選擇</translation>
    </message>
    <message>
        <source>选择信任证书</source>
        <translation>選擇信任憑證</translation>
    </message>
    <message>
        <source>恢复默认服务器</source>
        <translation>還原預設伺服器</translation>
    </message>
    <message>
        <source>测试连接</source>
        <translation>測試連線</translation>
    </message>
    <message>
        <source>查看本服运营与投诉渠道</source>
        <translation>查看本伺服器的營運與投訴管道</translation>
    </message>
    <message>
        <source>显示配对二维码与附近分享</source>
        <translation>顯示配對 QR 碼與附近分享</translation>
    </message>
    <message>
        <source>本机申请公钥</source>
        <translation>本機申請公鑰</translation>
    </message>
    <message>
        <source>请输入有效的服务器地址</source>
        <translation>請輸入有效的伺服器位址</translation>
    </message>
    <message>
        <source>服务器  %1</source>
        <translation>伺服器  %1</translation>
    </message>
    <message>
        <source>地址应为域名、IPv4 或 IPv6，端口范围为 1–65535。</source>
        <translation>位址應為網域名稱、IPv4 或 IPv6，連接埠範圍為 1–65535。</translation>
    </message>
    <message>
        <source>确认服务器</source>
        <translation>確認伺服器</translation>
    </message>
    <message>
        <source>已为 %1 选择自定义信任证书。请确认这是你要使用的证书。</source>
        <translation>已為 %1 選擇自訂的信任憑證。請確認這是你要使用的憑證。</translation>
    </message>
    <message>
        <source>连接 %1 后，该服务器的运营者可获知你的 IP 地址及账号。请使用独立密码。好友和聊天记录保存在各自的服务器。</source>
        <translation>連線到 %1 後，該伺服器的營運者可得知你的 IP 位址及帳號。請使用獨立的密碼。好友和聊天紀錄保存在各自的伺服器。</translation>
    </message>
    <message>
        <source>使用此证书</source>
        <translation>使用此憑證</translation>
    </message>
    <message>
        <source>切换服务器</source>
        <translation>切換伺服器</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>选择服务器信任证书</source>
        <translation>選擇伺服器信任憑證</translation>
    </message>
</context>
<context>
    <name>ChatClient</name>
    <message>
        <source>联系人数据损坏。</source>
        <translation>聯絡人資料已損毀。</translation>
    </message>
    <message>
        <source>联系人公钥无效或发生变化，请核对设备身份。</source>
        <translation>聯絡人的公鑰無效或已變更，請核對裝置身分。</translation>
    </message>
    <message>
        <source>请先登录。</source>
        <translation>請先登入。</translation>
    </message>
    <message>
        <source>未找到该账号</source>
        <translation>找不到該帳號</translation>
    </message>
    <message>
        <source>不能屏蔽自己的账号。</source>
        <translation>無法封鎖自己的帳號。</translation>
    </message>
    <message>
        <source>设备公钥无效。</source>
        <translation>裝置公鑰無效。</translation>
    </message>
    <message>
        <source>本机已撤销，请从受信设备核对。</source>
        <translation>本機已被撤銷，請從受信任的裝置核對。</translation>
    </message>
    <message>
        <source>请选择待批准设备。</source>
        <translation>請選擇待核准的裝置。</translation>
    </message>
    <message>
        <source>设备无效。</source>
        <translation>裝置無效。</translation>
    </message>
    <message>
        <source>发送受限，%1 秒后可重试。</source>
        <translation>傳送受限，%1 秒後可重試。</translation>
    </message>
    <message>
        <source>请使用与旧密码不同的 12 至 128 个字符，且不能只含空格或包含控制字符。</source>
        <translation>請使用與舊密碼不同的 12 至 128 個字元，且不能只含空格或包含控制字元。</translation>
    </message>
    <message>
        <source>当前密码不正确。</source>
        <translation>目前的密碼不正確。</translation>
    </message>
    <message>
        <source>请先转让或解散你拥有的多人群，再注销账号。</source>
        <translation>請先轉讓或解散你擁有的多人群組，再刪除帳號。</translation>
    </message>
    <message>
        <source>待处理的好友申请已满，请稍后再试。</source>
        <translation>待處理的好友邀請已滿，請稍後再試。</translation>
    </message>
    <message>
        <source>申请来源已失效，请重新查找该账号。</source>
        <translation>邀請來源已失效，請重新搜尋該帳號。</translation>
    </message>
    <message>
        <source>好友申请已变更，请刷新后重试。</source>
        <translation>好友邀請已變更，請重新整理後再試。</translation>
    </message>
    <message>
        <source>已屏蔽联系，操作未送达。</source>
        <translation>已封鎖聯絡，操作未送達。</translation>
    </message>
    <message>
        <source>服务器返回 %1</source>
        <translation>伺服器回傳 %1</translation>
    </message>
    <message>
        <source>本机不在最新设备名单，请刷新。</source>
        <translation>本機不在最新的裝置名單中，請重新整理。</translation>
    </message>
    <message>
        <source>消息加密失败或长度过大。</source>
        <translation>訊息加密失敗或長度過長。</translation>
    </message>
    <message>
        <source>设备信封总大小超过上限，请缩短正文。</source>
        <translation>所有裝置的加密副本總大小超過上限，請縮短內文。</translation>
    </message>
    <message>
        <source>协议版本不兼容。</source>
        <translation>通訊協定版本不相容。</translation>
    </message>
    <message>
        <source>该服务器没有提供运营说明。</source>
        <translation>該伺服器未提供營運說明。</translation>
    </message>
    <message>
        <source>运营者尚未公布</source>
        <translation>營運者尚未公布</translation>
    </message>
    <message>
        <source>服务器 %1（端口 %2）
运营者：%3
运营地区：%4
投诉渠道：%5
处理与复核：%6</source>
        <translation>伺服器 %1（連接埠 %2）
營運者：%3
營運地區：%4
投訴管道：%5
處理與複核：%6</translation>
    </message>
    <message>
        <source>

在线聊天密文保留 %1 天，本服灾难恢复备份保留 %2 天，举报材料保留 %3 天。

登录后可从「帮助」举报用户或群，并在账号处置页面申诉。</source>
        <translation>

線上聊天密文保留 %1 天，本伺服器的災難復原備份保留 %2 天，檢舉資料保留 %3 天。

登入後可從「說明」檢舉使用者或群組，並在帳號處置頁面提出申訴。</translation>
    </message>
    <message>
        <source>聊天记录写入失败，请检查磁盘空间和权限。</source>
        <translation>聊天紀錄寫入失敗，請檢查磁碟空間和權限。</translation>
    </message>
    <message>
        <source>请在 %1 秒后重试。</source>
        <translation>請在 %1 秒後重試。</translation>
    </message>
    <message>
        <source>请先设置服务器地址与端口。</source>
        <translation>請先設定伺服器位址與連接埠。</translation>
    </message>
    <message>
        <source>发行版的服务证书格式错误。</source>
        <translation>發行版內建的伺服器憑證格式錯誤。</translation>
    </message>
    <message>
        <source>无法读取 CA 证书文件。</source>
        <translation>無法讀取 CA 憑證檔案。</translation>
    </message>
    <message>
        <source>CA 证书文件格式错误。</source>
        <translation>CA 憑證檔案格式錯誤。</translation>
    </message>
    <message>
        <source>请求超过协议上限。</source>
        <translation>要求超過通訊協定上限。</translation>
    </message>
    <message>
        <source>服务器拒绝连接，请核对地址和端口。</source>
        <translation>伺服器拒絕連線，請核對位址和連接埠。</translation>
    </message>
    <message>
        <source>服务器在响应前断开了连接，请重试。</source>
        <translation>伺服器在回應前中斷了連線，請重試。</translation>
    </message>
    <message>
        <source>无法解析服务器名称。</source>
        <translation>無法解析伺服器名稱。</translation>
    </message>
    <message>
        <source>连接服务器超时。</source>
        <translation>連線到伺服器逾時。</translation>
    </message>
    <message>
        <source>网络连接已中断，请检查网络后重试。</source>
        <translation>網路連線已中斷，請檢查網路後重試。</translation>
    </message>
    <message>
        <source>网络错误（%1）。</source>
        <translation>網路錯誤（%1）。</translation>
    </message>
    <message>
        <source>TLS 证书验证失败：%1</source>
        <translation>TLS 憑證驗證失敗：%1</translation>
    </message>
    <message>
        <source>服务器连接超时。</source>
        <translation>伺服器連線逾時。</translation>
    </message>
    <message>
        <source>服务器响应过大。</source>
        <translation>伺服器回應過大。</translation>
    </message>
    <message>
        <source>服务器响应格式错误。</source>
        <translation>伺服器回應格式錯誤。</translation>
    </message>
    <message>
        <source>输入的完整公钥与待核对设备不符。</source>
        <translation>輸入的完整公鑰與待核對的裝置不符。</translation>
    </message>
    <message>
        <source>设备名单缺失或原始公钥已变更，请刷新并核对身份。</source>
        <translation>裝置名單缺失或原始公鑰已變更，請重新整理並核對身分。</translation>
    </message>
    <message>
        <source>设备名单无效。</source>
        <translation>裝置名單無效。</translation>
    </message>
    <message>
        <source>请先独立核对账号 %1 新设备的完整公钥。</source>
        <translation>請先另行核對帳號 %1 新裝置的完整公鑰。</translation>
    </message>
    <message>
        <source>配对凭证已过期，或账号、设备及服务器不匹配。</source>
        <translation>配對憑證已過期，或帳號、裝置及伺服器不相符。</translation>
    </message>
    <message>
        <source>无法创建账号目录。</source>
        <translation>無法建立帳號資料夾。</translation>
    </message>
    <message>
        <source>另一客户端正在访问设备密钥，请重试。</source>
        <translation>另一個用戶端正在存取裝置金鑰，請重試。</translation>
    </message>
    <message>
        <source>无法读取设备标识。</source>
        <translation>無法讀取裝置識別資料。</translation>
    </message>
    <message>
        <source>设备标识无效。</source>
        <translation>裝置識別資料無效。</translation>
    </message>
    <message>
        <source>本配置中没有已登记设备，请申请新设备并在受信设备上批准。若全部受信设备和备份恢复密钥均已丢失，旧记录可能无法恢复。</source>
        <translation>此設定檔中沒有已登記的裝置，請申請新裝置並在受信任的裝置上核准。若所有受信任的裝置和備份復原金鑰均已遺失，舊紀錄可能無法復原。</translation>
    </message>
    <message>
        <source>无法写入设备标识。</source>
        <translation>無法寫入裝置識別資料。</translation>
    </message>
    <message>
        <source>设备认证挑战无效。</source>
        <translation>裝置驗證挑戰無效。</translation>
    </message>
    <message>
        <source>服务器未提供受支持的设备身份证明。</source>
        <translation>伺服器未提供支援的裝置身分證明。</translation>
    </message>
    <message>
        <source>本机设备仍在等待受信设备批准。</source>
        <translation>本機裝置仍在等待受信任的裝置核准。</translation>
    </message>
    <message>
        <source>恢复挑战无效或已过期。</source>
        <translation>復原挑戰無效或已過期。</translation>
    </message>
    <message>
        <source>设备认证响应与本机身份不一致。</source>
        <translation>裝置驗證回應與本機身分不一致。</translation>
    </message>
    <message>
        <source>认证服务器返回的设备名单无效。</source>
        <translation>驗證時伺服器回傳的裝置名單無效。</translation>
    </message>
    <message>
        <source>本机不在已认证设备名单。</source>
        <translation>本機不在已驗證的裝置名單中。</translation>
    </message>
    <message>
        <source>恢复密钥与账户不匹配。</source>
        <translation>復原金鑰與帳號不相符。</translation>
    </message>
    <message>
        <source>该账号已在另一个客户端打开。</source>
        <translation>該帳號已在另一個用戶端開啟。</translation>
    </message>
    <message>
        <source>本地聊天记录无法解密。请保留原文件。</source>
        <translation>本機聊天紀錄無法解密。請保留原始檔案。</translation>
    </message>
    <message>
        <source>账号原始公钥发生变化，请核对服务地址与身份。</source>
        <translation>帳號的原始公鑰已變更，請核對伺服器位址與身分。</translation>
    </message>
    <message>
        <source>服务器实例已改变；请核对地址并使用独立的本地配置。</source>
        <translation>伺服器實例已變更；請核對位址並使用獨立的本機設定檔。</translation>
    </message>
    <message>
        <source>账户恢复公钥已变化，请核对服务器与账号身份。</source>
        <translation>帳號復原公鑰已變更，請核對伺服器與帳號身分。</translation>
    </message>
    <message>
        <source>无法打开本机待保存的恢复密钥。</source>
        <translation>無法開啟本機待儲存的復原金鑰。</translation>
    </message>
    <message>
        <source>无法保存本机恢复密钥。</source>
        <translation>無法在本機儲存復原金鑰。</translation>
    </message>
    <message>
        <source>无法清除本机待交付的恢复密钥。</source>
        <translation>無法清除本機待交付的復原金鑰。</translation>
    </message>
    <message>
        <source>账户恢复密钥格式或校验码错误。</source>
        <translation>帳號復原金鑰格式或檢查碼錯誤。</translation>
    </message>
    <message>
        <source>此服务器尚未提供修改密码功能。</source>
        <translation>此伺服器尚未提供變更密碼功能。</translation>
    </message>
    <message>
        <source>请核对当前 UID 并输入密码。</source>
        <translation>請核對目前的 UID 並輸入密碼。</translation>
    </message>
    <message>
        <source>服务器未确认注销。</source>
        <translation>伺服器未確認刪除帳號。</translation>
    </message>
    <message>
        <source>账号已注销，部分本地缓存未能清除。</source>
        <translation>帳號已刪除，部分本機快取未能清除。</translation>
    </message>
    <message>
        <source>注销设备证明失败。</source>
        <translation>刪除帳號的裝置證明失敗。</translation>
    </message>
    <message>
        <source>注销身份核对失败。</source>
        <translation>刪除帳號的身分核對失敗。</translation>
    </message>
    <message>
        <source>请输入 1 至 8192 字节的请求消息并登录。</source>
        <translation>請輸入 1 至 8192 位元組的請求訊息並登入。</translation>
    </message>
    <message>
        <source>请求对象无效或对方设备公钥已变更。</source>
        <translation>請求對象無效或對方的裝置公鑰已變更。</translation>
    </message>
    <message>
        <source>请先解除屏蔽。</source>
        <translation>請先解除封鎖。</translation>
    </message>
    <message>
        <source>已有请求消息等待发送。</source>
        <translation>已有請求訊息等待傳送。</translation>
    </message>
    <message>
        <source>请求消息加密后过大。</source>
        <translation>請求訊息加密後過大。</translation>
    </message>
    <message>
        <source>该请求已处理，请刷新。</source>
        <translation>該請求已處理，請重新整理。</translation>
    </message>
    <message>
        <source>请求消息身份校验失败，可以拒绝此请求。</source>
        <translation>請求訊息的身分驗證失敗，你可以拒絕此請求。</translation>
    </message>
    <message>
        <source>陌生人请求列表无效。</source>
        <translation>陌生人請求清單無效。</translation>
    </message>
    <message>
        <source>陌生人请求公钥无效。</source>
        <translation>陌生人請求的公鑰無效。</translation>
    </message>
    <message>
        <source>消息页格式无效。</source>
        <translation>訊息頁格式無效。</translation>
    </message>
    <message>
        <source>消息身份或序号校验失败，已保留同步位置。</source>
        <translation>訊息身分或序號驗證失敗，已保留同步位置。</translation>
    </message>
    <message>
        <source>本机文件请作为附件发送。</source>
        <translation>本機檔案請以附件傳送。</translation>
    </message>
    <message>
        <source>请输入 1 至 8192 字节的消息并确认已登录。</source>
        <translation>請輸入 1 至 8192 位元組的訊息並確認已登入。</translation>
    </message>
    <message>
        <source>请选择已通过验证的好友。</source>
        <translation>請選擇已通過驗證的好友。</translation>
    </message>
    <message>
        <source>账户恢复公钥已变化，旧核验关系已停止用于云端归档。</source>
        <translation>帳號復原公鑰已變更，舊的驗證關係已停止用於雲端封存。</translation>
    </message>
    <message>
        <source>发给自己</source>
        <translation>傳給自己</translation>
    </message>
    <message>
        <source>消息已撤回</source>
        <translation>訊息已收回</translation>
    </message>
    <message>
        <source>引用的消息已撤回或不可见。</source>
        <translation>引用的訊息已收回或無法顯示。</translation>
    </message>
    <message>
        <source>只能撤回自己已发送的消息。</source>
        <translation>只能收回自己已傳送的訊息。</translation>
    </message>
    <message>
        <source>撤回记录格式错误。</source>
        <translation>收回紀錄格式錯誤。</translation>
    </message>
    <message>
        <source>撤回记录无效。</source>
        <translation>收回紀錄無效。</translation>
    </message>
    <message>
        <source>群列表格式错误。</source>
        <translation>群組清單格式錯誤。</translation>
    </message>
    <message>
        <source>群成员公钥或身份发生冲突，请核对设备。</source>
        <translation>群組成員的公鑰或身分發生衝突，請核對裝置。</translation>
    </message>
    <message>
        <source>群成员名单不完整。</source>
        <translation>群組成員名單不完整。</translation>
    </message>
    <message>
        <source>群消息页格式错误。</source>
        <translation>群組訊息頁格式錯誤。</translation>
    </message>
    <message>
        <source>群消息序号或身份无效。</source>
        <translation>群組訊息的序號或身分無效。</translation>
    </message>
    <message>
        <source>群消息发送方公钥发生变化。</source>
        <translation>群組訊息傳送者的公鑰已變更。</translation>
    </message>
    <message>
        <source>群消息身份或成员版本校验失败。</source>
        <translation>群組訊息的身分或成員版本驗證失敗。</translation>
    </message>
    <message>
        <source>群消息长度应为 1 至 8192 字节。</source>
        <translation>群組訊息長度應為 1 至 8192 位元組。</translation>
    </message>
    <message>
        <source>请等待成员名单更新，或确认仍在群中。</source>
        <translation>請等待成員名單更新，或確認你仍在群組中。</translation>
    </message>
    <message>
        <source>提及对象已离群或无权提醒全体。</source>
        <translation>提及的對象已離開群組，或你無權提及所有人。</translation>
    </message>
</context>
<context>
    <name>CredentialVault</name>
    <message>
        <source>请检查本机解锁方式及输入。密码至少 10 个字符，手势至少连接 6 个不同的点。</source>
        <translation>請檢查本機解鎖方式及輸入內容。密碼至少 10 個字元，手勢至少連接 6 個不同的點。</translation>
    </message>
    <message>
        <source>本机验证尝试过于频繁，请稍后再试或手动登录。</source>
        <translation>本機驗證嘗試過於頻繁，請稍後再試或手動登入。</translation>
    </message>
</context>
<context>
    <name>GroupWindow</name>
    <message>
        <source>群聊</source>
        <translation>群組</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>登录申请</source>
        <translation>登入申請</translation>
    </message>
    <message>
        <source>UID 已复制</source>
        <translation>UID 已複製</translation>
    </message>
    <message>
        <source>查看资料</source>
        <translation>查看個人資料</translation>
    </message>
    <message>
        <source>修改备注</source>
        <translation>修改備註</translation>
    </message>
    <message>
        <source>删除好友</source>
        <translation>刪除好友</translation>
    </message>
    <message>
        <source>好友备注</source>
        <translation>好友備註</translation>
    </message>
    <message>
        <source>仅对自己可见</source>
        <translation>僅自己可見</translation>
    </message>
    <message>
        <source>删除 UID %1 的好友关系？</source>
        <translation>要刪除與 UID %1 的好友關係嗎？</translation>
    </message>
    <message>
        <source>聊天</source>
        <translation>聊天</translation>
    </message>
    <message>
        <source>群聊</source>
        <translation>群組</translation>
    </message>
    <message>
        <source>群聊 (%1)</source>
        <translation>群組 (%1)</translation>
    </message>
    <message>
        <source>Zendra  ·  UID %1</source>
        <translation>Zendra  ·  UID %1</translation>
    </message>
    <message>
        <source>发给自己</source>
        <translation>傳給自己</translation>
    </message>
    <message>
        <source>消息请求</source>
        <translation>訊息請求</translation>
    </message>
    <message>
        <source>消息请求 (%1)</source>
        <translation>訊息請求 (%1)</translation>
    </message>
    <message>
        <source>新朋友</source>
        <translation>新朋友</translation>
    </message>
    <message>
        <source>新朋友 (%1)</source>
        <translation>新朋友 (%1)</translation>
    </message>
    <message>
        <source>密钥不可用</source>
        <translation>金鑰無法使用</translation>
    </message>
    <message>
        <source>对方正在输入…</source>
        <translation>對方正在輸入…</translation>
    </message>
    <message>
        <source>核对设备密钥</source>
        <translation>核對裝置金鑰</translation>
    </message>
    <message>
        <source>请与好友当面或通过其他可信渠道逐项核对指纹。

我的设备 · %1
%2

对方设备 · %3
%4</source>
        <translation>請與好友當面或透過其他可信管道逐項核對指紋。

我的裝置 · %1
%2

對方裝置 · %3
%4</translation>
    </message>
    <message>
        <source>Zendra</source>
        <translation>Zendra</translation>
    </message>
    <message>
        <source>黑名单</source>
        <translation>黑名單</translation>
    </message>
    <message>
        <source>复制 UID</source>
        <translation>複製 UID</translation>
    </message>
    <message>
        <source>退出登录</source>
        <translation>登出</translation>
    </message>
    <message>
        <source>会话</source>
        <translation>對話</translation>
    </message>
    <message>
        <source>个人主页与设置</source>
        <translation>個人頁面與設定</translation>
    </message>
    <message>
        <source>搜索会话</source>
        <translation>搜尋對話</translation>
    </message>
    <message>
        <source>添加好友</source>
        <translation>新增好友</translation>
    </message>
    <message>
        <source>暂无会话</source>
        <translation>尚無對話</translation>
    </message>
    <message>
        <source>好友</source>
        <translation>好友</translation>
    </message>
    <message>
        <source>核对密钥</source>
        <translation>核對金鑰</translation>
    </message>
    <message>
        <source>拉黑</source>
        <translation>封鎖</translation>
    </message>
    <message>
        <source>选择一个会话，开始聊天</source>
        <translation>選擇一個對話，開始聊天</translation>
    </message>
    <message>
        <source>输入消息…</source>
        <translation>輸入訊息…</translation>
    </message>
    <message>
        <source>附件与语音</source>
        <translation>附件與語音</translation>
    </message>
    <message>
        <source>发送</source>
        <translation>傳送</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>设备密钥不可用，请检查系统密钥存储，或用受信设备批准新设备。若全部受信设备和备份恢复密钥均已丢失，旧记录可能无法恢复。</source>
        <translation>裝置金鑰無法使用，請檢查系統的金鑰儲存區，或用受信任的裝置核准新裝置。若所有受信任的裝置和備份復原金鑰均已遺失，舊紀錄可能無法復原。</translation>
    </message>
    <message>
        <source>本机验证失败。可重试、选择其他方式，或手动输入账号口令。</source>
        <translation>本機驗證失敗。可重試、選擇其他方式，或手動輸入帳號密碼。</translation>
    </message>
    <message>
        <source>无法读取发行清单</source>
        <translation>無法讀取發行清單</translation>
    </message>
    <message>
        <source>此版本尚不能安装更新</source>
        <translation>此版本尚無法安裝更新</translation>
    </message>
    <message>
        <source>置顶 · </source>
        <translation>置頂 · </translation>
    </message>
    <message>
        <source> · %1 未读</source>
        <translation> · %1 則未讀</translation>
    </message>
    <message>
        <source> · 免打扰</source>
        <translation> · 勿擾</translation>
    </message>
    <message>
        <source>草稿 · %1</source>
        <translation>草稿 · %1</translation>
    </message>
    <message>
        <source>会话</source>
        <translation>對話</translation>
    </message>
    <message>
        <source>发给自己</source>
        <translation>傳給自己</translation>
    </message>
    <message>
        <source>搜索聊天记录…</source>
        <translation>搜尋聊天紀錄…</translation>
    </message>
    <message>
        <source>我的收藏…</source>
        <translation>我的收藏…</translation>
    </message>
    <message>
        <source>新消息系统通知</source>
        <translation>新訊息系統通知</translation>
    </message>
    <message>
        <source>置顶此私聊</source>
        <translation>置頂此私人聊天</translation>
    </message>
    <message>
        <source>消息免打扰</source>
        <translation>訊息勿擾</translation>
    </message>
    <message>
        <source>发送已读回执</source>
        <translation>傳送已讀回條</translation>
    </message>
    <message>
        <source>共享输入状态</source>
        <translation>分享輸入狀態</translation>
    </message>
    <message>
        <source>标记未读</source>
        <translation>標示為未讀</translation>
    </message>
    <message>
        <source>定时消失…</source>
        <translation>訊息自動消失…</translation>
    </message>
    <message>
        <source>保留消息</source>
        <translation>保留訊息</translation>
    </message>
    <message>
        <source>1 分钟</source>
        <translation>1 分鐘</translation>
    </message>
    <message>
        <source>1 小时</source>
        <translation>1 小時</translation>
    </message>
    <message>
        <source>1 天</source>
        <translation>1 天</translation>
    </message>
    <message>
        <source>7 天</source>
        <translation>7 天</translation>
    </message>
    <message>
        <source>此后发送的消息</source>
        <translation>此後傳送的訊息</translation>
    </message>
    <message>
        <source>从发送起保留多久</source>
        <translation>傳送後保留多久</translation>
    </message>
</context>
</TS>
