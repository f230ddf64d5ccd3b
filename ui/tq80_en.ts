<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>DetectionMonitorText</name>
    <message>
        <source>开始检测</source>
        <translation>Probing</translation>
    </message>
    <message>
        <source>完成检测</source>
        <translation>Probed</translation>
    </message>
    <message>
        <source>收到: </source>
        <translation>Got: </translation>
    </message>
    <message>
        <source>检测完成</source>
        <translation>Detection done</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>bit rate</translation>
    </message>
    <message>
        <source>通讯正常</source>
        <translation>answered</translation>
    </message>
    <message>
        <source>通讯超时</source>
        <translation>no answer</translation>
    </message>
</context>
<context>
    <name>RequestEngine</name>
    <message>
        <source>串口未打开!</source>
        <translation>The serial port is not open!</translation>
    </message>
    <message>
        <source>发送: </source>
        <translation>Sent: </translation>
    </message>
    <message>
        <source>接收: </source>
        <translation>Received: </translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>非法功能</source>
        <translation>illegal function</translation>
    </message>
    <message>
        <source>非法数据地址</source>
        <translation>illegal data address</translation>
    </message>
    <message>
        <source>非法数据值</source>
        <translation>illegal data value</translation>
    </message>
    <message>
        <source>从站设备故障</source>
        <translation>server device failure</translation>
    </message>
    <message>
        <source>超出范围：设备的站地址为 %1 到 %2，广播为 %3；此栏可编码 -2147483648 到 2147483647 之间的整数(发送其低 8 位)。</source>
        <translation>is out of range: the device&apos;s stations are %1 to %2, and %3 is broadcast; this field can encode whole numbers from -2147483648 to 2147483647 (their low 8 bits are sent).</translation>
    </message>
    <message>
        <source>不是有效的数字，请输入十进制的站地址：设备的站地址为 %1 到 %2，广播为 %3。</source>
        <translation>is not a valid number. Enter the station address in decimal: the device&apos;s stations are %1 to %2, and %3 is broadcast.</translation>
    </message>
    <message>
        <source>超出范围：设备接受 %1 到 %2，此栏可编码 -3276.8 到 3276.7。</source>
        <translation>is out of range: the device accepts %1 to %2; this field can encode -3276.8 to 3276.7.</translation>
    </message>
    <message>
        <source>不是有效的数字，请输入如 1.5 或 -0.8 的数值：设备接受 %1 到 %2。</source>
        <translation>is not a valid number. Enter a value such as 1.5 or -0.8: the device accepts %1 to %2.</translation>
    </message>
    <message>
        <source>超出范围：设备接受站地址 %1 到 %2；此栏可编码 -2147483648 到 2147483647 之间的整数(发送其低 16 位)。</source>
        <translation>is out of range: the device accepts stations %1 to %2; this field can encode whole numbers from -2147483648 to 2147483647 (their low 16 bits are sent).</translation>
    </message>
    <message>
        <source>不是有效的数字，请输入十进制的站地址：设备接受 %1 到 %2。</source>
        <translation>is not a valid number. Enter the station address in decimal: the device accepts %1 to %2.</translation>
    </message>
    <message>
        <source>读取</source>
        <translation>read</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>write</translation>
    </message>
    <message>
        <source>站地址</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>站地址设置</source>
        <translation>Station address</translation>
    </message>
    <message>
        <source>CH%1 偏移值</source>
        <translation>CH%1 offset</translation>
    </message>
    <message>
        <source>CH%1 温度</source>
        <translation>CH%1 temperature</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Bit rate</translation>
    </message>
    <message>
        <source>停止位</source>
        <translation>Stop bits</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>传感器类型</source>
        <translation>Sensor type</translation>
    </message>
    <message>
        <source>ID</source>
        <translation>ID</translation>
    </message>
    <message>
        <source>模块温度</source>
        <translation>Module temperature</translation>
    </message>
    <message>
        <source>重启模块</source>
        <translation>Restart</translation>
    </message>
    <message>
        <source>CH1~CH8 偏移值</source>
        <translation>CH1 to CH8 offsets</translation>
    </message>
    <message>
        <source>CH1~CH8 温度</source>
        <translation>CH1 to CH8 temperatures</translation>
    </message>
    <message>
        <source>「%1」中的“%2”%3</source>
        <translation>“%2” in “%1” %3</translation>
    </message>
    <message>
        <source>异常码 %1</source>
        <translation>exception code %1</translation>
    </message>
    <message>
        <source>设备回复了异常: %1</source>
        <translation>The device answered with an exception: %1</translation>
    </message>
    <message>
        <source>设备拒绝了「%1」的%2: %3</source>
        <translation>The device refused to %2 “%1”: %3</translation>
    </message>
    <message>
        <source>请先选择</source>
        <translation>Choose an entry first</translation>
    </message>
</context>
<context>
    <name>SplashPicture</name>
    <message>
        <source>八通道温度变送模块</source>
        <translation>8-channel transmitter</translation>
    </message>
    <message>
        <source>8 路热电偶输入，正负温测量</source>
        <translation>8 thermocouple inputs, ± °C</translation>
    </message>
    <message>
        <source>温度分辨率 0.1 ℃</source>
        <translation>Resolution 0.1 ℃</translation>
    </message>
    <message>
        <source>Modbus RTU 从站 · RS-485</source>
        <translation>Modbus RTU slave · RS-485</translation>
    </message>
    <message>
        <source>DIN 导轨安装</source>
        <translation>DIN rail mounting</translation>
    </message>
    <message>
        <source>八种热电偶分度号可选</source>
        <translation>Eight thermocouple types to choose from</translation>
    </message>
    <message>
        <source>八通道温度变送模块</source>
        <comment>front plate</comment>
        <translation>8-channel transmitter</translation>
    </message>
</context>
<context>
    <name>frmMain</name>
    <message>
        <source>TQ80 调试软件</source>
        <translation>TQ80 Configuration Tool</translation>
    </message>
    <message>
        <source>本软件不支持43000波特率</source>
        <translation>This tool does not support 43000 bit/s</translation>
    </message>
    <message>
        <source>自动查找功能只能接一个设备</source>
        <translation>Auto-detection needs a single device on the line</translation>
    </message>
    <message>
        <source>8种热电偶类型可选择，</source>
        <translation>8 thermocouple types to choose from,</translation>
    </message>
    <message>
        <source>正负温测量，温度精确到一位小数点</source>
        <translation>temperatures above and below zero, to one decimal place</translation>
    </message>
    <message>
        <source>通迅口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>不支持43000</source>
        <translation>43000 bit/s is not supported</translation>
    </message>
    <message>
        <source>PC端停止位不支持1.5位</source>
        <translation>This computer cannot send 1.5 stop bits</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>自动查找</source>
        <translation>Detect</translation>
    </message>
    <message>
        <source>请先关闭串口</source>
        <translation>Close the port first</translation>
    </message>
    <message>
        <source>站地址</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>需要配置的设备的站地址，广播请用0</source>
        <translation>Station address of the device to configure; 0 is broadcast</translation>
    </message>
    <message>
        <source>重启模块</source>
        <translation>Restart</translation>
    </message>
    <message>
        <source>传感器类型设置</source>
        <translation>Sensor type</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Set</translation>
    </message>
    <message>
        <source>请选择</source>
        <translation>Pick</translation>
    </message>
    <message>
        <source>读取</source>
        <translation>Get</translation>
    </message>
    <message>
        <source>实时温度(℃)</source>
        <translation>Temperature (℃)</translation>
    </message>
    <message>
        <source>读取CH1</source>
        <translation>Get CH1</translation>
    </message>
    <message>
        <source>读取CH2</source>
        <translation>Get CH2</translation>
    </message>
    <message>
        <source>读取CH3</source>
        <translation>Get CH3</translation>
    </message>
    <message>
        <source>读取CH4</source>
        <translation>Get CH4</translation>
    </message>
    <message>
        <source>读取CH5</source>
        <translation>Get CH5</translation>
    </message>
    <message>
        <source>读取CH6</source>
        <translation>Get CH6</translation>
    </message>
    <message>
        <source>读取CH7</source>
        <translation>Get CH7</translation>
    </message>
    <message>
        <source>读取CH8</source>
        <translation>Get CH8</translation>
    </message>
    <message>
        <source>读取所有</source>
        <translation>Get all</translation>
    </message>
    <message>
        <source>偏移值设置</source>
        <translation>Offsets</translation>
    </message>
    <message>
        <source>(%1-%2)</source>
        <translation>(%1 to %2)</translation>
    </message>
    <message>
        <source>设置范围为(%1~%2)</source>
        <translation>Range %1 to %2</translation>
    </message>
    <message>
        <source>设置所有</source>
        <translation>Set all</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Bit rate</translation>
    </message>
    <message>
        <source>停止位</source>
        <translation>Stop bits</translation>
    </message>
    <message>
        <source>PC端不支持1.5，可使用2.0停止位测试</source>
        <translation>This computer cannot send 1.5 stop bits; test with 2.0</translation>
    </message>
    <message>
        <source>随机ID，会重复</source>
        <translation>Random ID; values may repeat</translation>
    </message>
    <message>
        <source>站地址设置</source>
        <translation>Station address</translation>
    </message>
    <message>
        <source>模块温度</source>
        <translation>Module temperature</translation>
    </message>
    <message>
        <source>不支持</source>
        <translation>n/a</translation>
    </message>
    <message>
        <source>TQ80 热电偶型 调试软件 </source>
        <translation>TQ80 Thermocouple Configuration Tool </translation>
    </message>
    <message>
        <source>未发现串口!</source>
        <translation>No serial port found!</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>串口已断开</source>
        <translation>Serial port disconnected</translation>
    </message>
</context>
<context>
    <name>frmSplash</name>
    <message>
        <source>版权信息</source>
        <translation>Copyright</translation>
    </message>
    <message>
        <source>TQ80 温度变送模块调试软件 </source>
        <translation>TQ80 Transmitter Configuration Tool </translation>
    </message>
    <message>
        <source>示例仪器有限公司</source>
        <translation>Example Instruments Co., Ltd.</translation>
    </message>
</context>
</TS>
